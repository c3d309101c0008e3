#pragma once
// The engine's log lines. Lines that begin "[VeltranaAT] " go to "ATCommand.log" while one is
// open (SetLogHandle) and to standard output otherwise; console lines always go to standard
// output. Any thread; each line is one write.
//
// Nothing here writes a PIN, PUK, password, key or message text: callers log reply text only
// for commands that IsQuietCommand() does not name, and log lengths for the others.
#include <functional>
#include <string>
#include <string_view>

namespace vat {

// The descriptor of the open log (from openLogFile), or -1 for none. The engine never closes
// it; the caller keeps it open while lines may be written.
void SetLogHandle(int fd);
int LogHandle();
// Makes `fd` (or -1 for none) the log and closes the descriptor it replaces, once no line is
// being written to it. The log open when the engine's library is unloaded is closed too, so a
// card plugged in again and again does not leave a descriptor behind each time.
void ReplaceLogHandle(int fd);

// One engine line: the text as formatted (printf rules).
void LogLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// One line on standard output, whatever the log.
void ConsoleLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Commands whose replies or parameters carry secrets or message text (PIN and PUK commands,
// the dial account, SMS reading, listing, sending and writing, and the UIM authentication
// commands, of which GSN only in its SET form): their lines show lengths, never text.
bool IsQuietCommand(std::string_view name, int action);

// Tests: every line (log and console alike) goes to `sink` instead while it is set.
void SetLineSinkForTests(std::function<void(std::string_view line)> sink);

}  // namespace vat
