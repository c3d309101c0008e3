# Third-party packages, all from Debian (scripts/install-deps). Targets are created once here
# so every folder uses the same names.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(Boost 1.74 REQUIRED COMPONENTS thread regex date_time)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
find_package(OpenSSL REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
find_package(SQLiteCpp QUIET)

if(LUMORA_WITH_QT)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)
  pkg_check_modules(LIBSECRET IMPORTED_TARGET libsecret-1)
endif()

if(LUMORA_TESTS)
  find_package(GTest REQUIRED)
  # cpp-httplib ships a compiled library; its Cflags select the same features it was built with.
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(LUMORA_BENCH)
  find_package(benchmark REQUIRED)
endif()
