/*
 * Produces texts for the tests to compare: a record's UCS-2 text goes through the iconv library, a
 * string through the iconv program, which reads and writes files in a temporary directory.
 */
#include "VeltranaAT/tests/MessageText.h"

#include <iconv.h>

#include <cstdlib>
#include <cstring>

#include "platform/testing/TempDir.h"

namespace msgtest {

std::string TextOf(const _MSG& msg) {
    if (msg.iFormat != DV_FORMAT_UCS2)
        return std::string(msg.szText, strnlen(msg.szText, sizeof msg.szText));
    std::size_t n = 0;
    // A unit ends the text when both its bytes are zero: 41 00 00 00 gives n = 2, since the zero
    // in 41 00 is half a character.
    while (n + 1 < sizeof msg.szText && (msg.szText[n] != 0 || msg.szText[n + 1] != 0))
        n += 2;
    iconv_t cd = ::iconv_open("UTF-8", "UTF-16LE");
    std::string out(n * 2 + 8, '\0');
    char* in = const_cast<char*>(msg.szText);
    std::size_t inLeft = n;
    char* dst = out.data();
    std::size_t outLeft = out.size();
    ::iconv(cd, &in, &inLeft, &dst, &outLeft);
    ::iconv_close(cd);
    // iconv counts outLeft down as it writes.
    out.resize(out.size() - outLeft);
    return out;
}

std::string IconvProgram(const std::string& from, const std::string& to, const std::string& in) {
    lumora::test::TempDir dir;
    const std::string input = dir.write("in", in);
    const std::string output = dir.file("out");
    const std::string command =
        "iconv -f " + from + " -t " + to + " '" + input + "' > '" + output + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return "<iconv failed>";
    return lumora::test::TempDir::read(output);
}

}  // namespace msgtest
