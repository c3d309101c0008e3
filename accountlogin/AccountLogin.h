#pragma once
/* The C interface of libAccountLogin, for the code that loads it at run time (the client and
 * the account plug-in look the exports up by name in the private frameworks folder).
 *
 *   int   Init(const char* keyFolder, const char* tokenFolder)
 *           keyFolder holds "XmlKey.xml" and the deployment settings "LoginSettings.xml",
 *           tokenFolder "PassportLogin.xml". Takes one libcurl global reference; returns
 *           curl_global_init's result (0 = success), or -1 when a folder is null or a path
 *           would be longer than 258 characters (then nothing changes). One instance per
 *           process: the last successful Init sets the paths for every caller.
 *   void  Close(void)
 *           Gives back one reference that Init took; never cleans libcurl up beyond that.
 *   bool  LoginRequest(const char* loginUrl, const char* userName, const char* password,
 *                      AccountLoginCallback callback, int key2)
 *           Calls `callback` exactly once before returning: with the login body and loginUrl
 *           (texts valid only during the call) and returns true; on any failure with two
 *           empty texts and returns false. The callback's result is ignored; it runs on the
 *           caller's thread and may call the module again.
 *   int   GetToken / GetUDBToken / GetUserToken / GetPassportToken / GetSmsGateway / GetUserID
 *           (char* buf, int len)
 *           The value from "PassportLogin.xml": clears all `len` bytes, copies the value and
 *           returns its length; -1 (buffer untouched) when the file cannot be read, lacks the
 *           value, or the value and its zero byte do not fit.
 *   char* TriDesB64(const unsigned char* data, int len, const char* keyText)
 *           New zero-terminated Base64 text of the Triple-DES encryption (zero fill) under the
 *           48-hexadecimal-digit key text; NULL for no data, len <= 0 or a bad key text.
 *   unsigned char* TriDesDecryptoB64(const char* base64, const char* keyText)
 *           New buffer of the decrypted bytes (a multiple of 8) followed by two zero bytes;
 *           NULL when the text does not decode to a positive multiple of 8 bytes or the key
 *           text is bad.
 *   void  FreeMemery(void* buffer)
 *           Releases a buffer of TriDesB64 or TriDesDecryptoB64; NULL is ignored.
 *
 * Every export may be called from any thread. Init first, Close last before unloading.
 */
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ACCOUNT_LOGIN_LIBRARY "libAccountLogin.so"

typedef int (*AccountLoginCallback)(const char* body, const char* loginUrl);

typedef int (*AccountLoginInitFn)(const char* keyFolder, const char* tokenFolder);
typedef void (*AccountLoginCloseFn)(void);
typedef bool (*AccountLoginRequestFn)(const char* loginUrl, const char* userName,
                                      const char* password, AccountLoginCallback callback,
                                      int key2);
typedef int (*AccountLoginGetterFn)(char* buf, int len);
typedef char* (*AccountLoginTriDesB64Fn)(const unsigned char* data, int len, const char* keyText);
typedef unsigned char* (*AccountLoginTriDesDecryptoB64Fn)(const char* base64, const char* keyText);
typedef void (*AccountLoginFreeMemeryFn)(void* buffer);

#ifdef __cplusplus
}
#endif
