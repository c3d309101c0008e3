#pragma once
// The suite's log file writer, plain C linkage. The data centre's "Lumora.log", the device
// manager's "Device.log" and the AT engine's "ATCommand.log" all follow these rules:
// - a log is rotated only when it is opened: a file of 8388608 bytes or more becomes
//   "<path>.bak" (replacing an older one), so at most one old log exists;
// - the file is opened for appending, created 0600 when missing;
// - writeLog() writes one line, "<20-character time text><bytes>\n", in one write call, so
//   lines of several threads sharing a descriptor never mix within a line.
// Standard C and POSIX only; no Qt. Thread-safe.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Rotation check, then open. The descriptor, or -1 after printing
// "open file:<path> error:<errno>" to standard output.
int openLogFile(const char* path);

// Size of the file in bytes; 0 when it cannot be examined.
int64_t getFileSize(const char* path);

// Appends the time text, `length` bytes and a line feed in one write. A negative descriptor
// writes nothing. Returns 0.
int writeLog(int fd, const char* bytes, unsigned long length);

// close(2) of the descriptor.
int closeLogFile(int fd);

#ifdef __cplusplus
}
#endif
