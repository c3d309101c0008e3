// The C interface of VeltranaAT.so (include/VeltranaAT.h): the DV_ functions and the callback
// setters, on the engine core. Only the names matched by exports.map leave the library.
#include "include/VeltranaAT.h"
