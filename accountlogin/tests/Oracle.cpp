/*
 * Builds the encrypted key texts the login tests feed to the module and takes login bodies apart
 * again. On the way in, a key goes through utf16KeyPlain and opensslEncB64 into the XML of
 * makeXmlKey. On the way back, decryptAuthor chains formField, percentDecode, opensslUnbase64 and
 * openssl3des. Cipher, Base64 decoding and process failures throw std::runtime_error, while the
 * text lookups return a marker or an empty string. The callback and the tests share one global
 * record, which the tests clear themselves.
 */
#include "accountlogin/tests/Oracle.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "platform/testing/TempDir.h"

extern char** environ;

namespace lumora::login::test {

// Takes two digits at a time, so "0F1E" gives 15 and 30. An odd last digit is dropped, and
// std::stoi throws on a pair that does not start with a hex digit.
Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(
            static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

std::string toHex(const Bytes& b) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

Bytes bytesOf(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

Bytes openssl3des(const Bytes& key24, const Bytes& data, bool encrypt) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    // With padding off the cipher cannot finish a partial block, so a wrong length is refused
    // before any work is done.
    if (!ctx || key24.size() != 24 || data.size() % 8 != 0)
        throw std::runtime_error("bad 3des");
    if (EVP_CipherInit_ex(ctx.get(), EVP_des_ede3_ecb(), nullptr, key24.data(), nullptr,
                          encrypt ? 1 : 0) != 1) {
        throw std::runtime_error("EVP_CipherInit_ex");
    }
    // With padding on, encryption would add a block and decryption would try to check and strip
    // one, while the data here carries its own zero fill.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    Bytes out(data.size() + 16);
    int n = 0, m = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) !=
            1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m) != 1) {
        throw std::runtime_error("EVP_CipherUpdate");
    }
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

std::string opensslBase64(const Bytes& data) {
    // Four characters for each group of up to three bytes, plus one for the zero EVP_EncodeBlock
    // appends: 24 bytes need 33, and the resize leaves 32.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                                  static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// "QUI=" decodes to three bytes, of which one stands for the fill, so two are kept. Text outside
// the alphabet, or not in groups of four, throws.
Bytes opensslUnbase64(const std::string& text) {
    Bytes out(text.size() / 4 * 3 + 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0)
        throw std::runtime_error("EVP_DecodeBlock");
    std::size_t len = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the "=" fill as zero bytes.
    if (text.size() >= 1 && text.back() == '=')
        --len;
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        --len;
    out.resize(len);
    return out;
}

std::string runProgram(const std::vector<std::string>& argv) {
    int fds[2];
    // Close-on-exec keeps the child from inheriting the pipe's own descriptors. The dup2 copy on
    // standard output does not carry the flag and stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> args;
    // The pointers refer to argv's own strings, which outlive the spawn call.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent's write end is closed next, because read reports the end only when no writer is
    // left.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    // Output is drained before waiting for the child. The other way round, a child that filled the
    // pipe would block for good.
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal counts as failure just as a non-zero exit does, so partial output is never
    // returned.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(argv[0] + " failed");
    }
    return out;
}

std::string opensslEncB64(const std::string& keyHex, const Bytes& data) {
    // The plain bytes go through a file in a temporary folder that lives until the function
    // returns, so it is still there while openssl runs.
    lumora::test::TempDir dir;
    const std::string in = dir.write("plain.bin", std::string(data.begin(), data.end()));
    std::string out = runProgram(
        {"openssl", "enc", "-des-ede3-ecb", "-nopad", "-K", keyHex, "-a", "-A", "-in", in});
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Widens each character with a zero high byte, which is right for ASCII only. A 48-digit key gives
// 96 bytes, 98 with the zero unit and 104 after the fill.
Bytes utf16KeyPlain(std::string_view ascii) {
    Bytes b;
    for (char c : ascii) {
        b.push_back(static_cast<unsigned char>(c));
        b.push_back(0);
    }
    b.insert(b.end(), {0, 0});
    while (b.size() % 8 != 0)
        b.push_back(0);
    return b;
}

std::string makeXmlKey(const std::string& keyFileKey, const std::string& wk1,
                       const std::string& wk2, const std::string& passportKey,
                       const std::string& ver, const std::string& passportVer) {
    // wk1 and the passport key are merely encrypted, so tests may pass malformed text for them.
    // wk2 also serves as an openssl key and must be valid hex.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XmlKey><Ver>" + ver + "</Ver><Key1>" +
           opensslEncB64(keyFileKey, utf16KeyPlain(wk1)) + "</Key1><Key2>" +
           opensslEncB64(keyFileKey, utf16KeyPlain(wk2)) +
           "</Key2></XmlKey>\n<PassportLogin><Key Val=\"" +
           opensslEncB64(wk2, utf16KeyPlain(passportKey)) + "\"/><Ver>" + passportVer +
           "</Ver></PassportLogin>\n";
}

std::string loginSettingsXml(const std::string& keyFileKey) {
    return "<?xml version=\"1.0\"?>\n<LoginSettings><KeyFileKey>" + keyFileKey +
           "</KeyFileKey></LoginSettings>\n";
}

Captured g_captured;

int capture(const char* body, const char* url) {
    ++g_captured.calls;
    // Copied into strings, so the record does not depend on how long the caller keeps its buffers.
    g_captured.body = body;
    g_captured.url = url;
    return 7;  // the module ignores it
}

std::string formField(const std::string& body, const std::string& name) {
    const std::string key = name + "=";
    std::size_t start = 0;
    // In "UserName=a&Author=b" the first part ends at 10, so the search resumes at 11 and finds
    // "b". The first match wins. After the last part, start passes the size and the loop ends.
    while (start <= body.size()) {
        const std::size_t end = std::min(body.find('&', start), body.size());
        if (body.compare(start, key.size(), key) == 0) {
            return body.substr(start + key.size(), end - start - key.size());
        }
        start = end + 1;
    }
    return "<missing>";
}

std::string percentDecode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs two characters after the "%", and one cut off at the end is copied as it
        // stands.
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

std::string textBetween(const std::string& text, const std::string& open,
                        const std::string& close) {
    const std::size_t a = text.find(open);
    if (a == std::string::npos)
        return {};
    const std::size_t b = text.find(close, a + open.size());
    if (b == std::string::npos)
        return {};
    return text.substr(a + open.size(), b - a - open.size());
}

Bytes decryptAuthor(const std::string& body, const std::string& keyHex) {
    // The escapes must be undone before the Base64. A body without an Author yields "<missing>",
    // which is not Base64, so this throws and does not return an empty result.
    return openssl3des(fromHex(keyHex), opensslUnbase64(percentDecode(formField(body, "Author"))),
                       false);
}

}  // namespace lumora::login::test
