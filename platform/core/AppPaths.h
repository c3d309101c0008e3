#pragma once
// Where the staged or installed client lives:
//   <app>/bin/LumoraClient, <app>/Frameworks/, <app>/PlugIns/, <app>/Resources/
// The app folder is LUMORA_APP_DIR when set (tests, tools), otherwise the folder above the
// Frameworks/ folder that holds this library. A program that pinned its folder (pinAppDir)
// gets that folder whatever the environment says.
#include <string>

namespace lumora {
std::string appDir();
// Pins the app folder for the rest of the process (the client: the folder above its
// program's bin/, from /proc/self/exe). Call once, before other threads start.
void pinAppDir(std::string dir);
std::string frameworksDir();
std::string pluginsDir();
std::string resourcesDir();
// Resources/<name>
std::string resourcePath(const std::string& name);
}  // namespace lumora
