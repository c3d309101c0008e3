#pragma once
// The engine's single AT commands, one static method each, on the call pattern of
// CCmdExecutor::RunCommand. The methods here are the ones report handling needs (storage
// selection and reading a stored message); the card interface adds the others.
#include <boost/thread/recursive_mutex.hpp>

#include "include/VeltranaAT.h"

namespace vat {

class CInsideMethod {
  public:
    // Held while a storage is selected and the commands that rely on that selection run
    // (read, list, delete, write), by command callers and report threads alike, so no other
    // selection comes between. Recursive: a function holding it may call others that take it.
    static boost::recursive_mutex& StorageLock();

    // CPMS (SET: mem1, mem2, mem3 = storage): the storage's used count and capacity.
    // -1 not built; 3 not handed over; 4 time-out; 1 not parsed; else the parse result (0).
    static int _DV_GetMemStatus(const char* storage, unsigned& used, unsigned& total);

    // HCMGR (plain: index, mode 0) into msg (size, index, number, time, status, format,
    // text; the storage is the caller's). -1 not built or not handed over; 4 time-out; 1 not
    // parsed, no "HCMGR:" in the reply, or no end to the body; else 0. A part of a long
    // message whose other parts have not been read yet gives 0 with the part's own text and
    // *incomplete true; the part that completes it gives the whole text.
    static int _DV_ReadOnSms(unsigned index, _MSG& msg, bool* incomplete = nullptr);
};

}  // namespace vat
