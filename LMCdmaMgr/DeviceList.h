#pragma once
// The device list "DeviceReg.xml": one "DeviceReg" element per supported card under the root
// element (any name), with the attribute "id" and the child elements "DeviceModel", "PCUI",
// "Diag", "Modem", "DllName", "XmlFile" (the first of each name; its text) and "Support"
// (read, no effect). Other children of the root are skipped.
//
// Texts are taken with blanks at both ends removed (a name is compared byte for byte with a
// port's name, and the file may be laid out with line breaks inside an element).
//
// Standard C++ only; a pure function over the file's bytes.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "LMCdmaMgr/CLMDeviceInfo.h"

struct DeviceList {
    // 0 read (also with no entries), -1 the file cannot be read or parsed, -2 no element.
    int code = 0;
    std::string error;                                    // why, for the log, when code is not 0
    std::vector<std::shared_ptr<CLMDeviceInfo>> records;  // in file order
};

DeviceList parseDeviceList(std::string_view bytes);

// Reads "<configFolder>/DeviceReg.xml"; -1 also when configFolder is empty.
DeviceList loadDeviceList(const std::string& configFolder);

// The device list's file name in the configuration folder.
inline constexpr const char* kDeviceListFile = "DeviceReg.xml";
