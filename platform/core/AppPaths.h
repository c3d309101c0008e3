#pragma once
// Where the staged or installed client lives:
//   <app>/bin/LumoraClient, <app>/Frameworks/, <app>/PlugIns/, <app>/Resources/
// The app folder is LUMORA_APP_DIR when set (tests, tools), otherwise the folder above the
// Frameworks/ folder that holds this library.
#include <string>

namespace lumora {
std::string appDir();
std::string frameworksDir();
std::string pluginsDir();
std::string resourcesDir();
// Resources/<name>
std::string resourcePath(const std::string& name);
}  // namespace lumora
