#pragma once
// The cipher and text helpers of the account subsystems in one header, for the code that
// compiles them in (static library AccountLoginCrypto): DES_Crypto, Triple-DES with a key text,
// Base64, the hexadecimal and UTF-16 conversions, urlencode and the key-file key setting.
#include "accountlogin/Base64.h"
#include "accountlogin/DesCrypto.h"
#include "accountlogin/LoginSettings.h"
#include "accountlogin/TextConv.h"
#include "accountlogin/TripleDes.h"
