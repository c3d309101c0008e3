#pragma once
// The simulated world's board of the links that are up. The peers of a simulated run mark a
// link up when it comes up and down when it ends, each as a file of a folder they share
// ("<run folder>/links"): the card's Modem port (kinds "3g" and "1x", by the card's system
// mode), the dial daemon's script ("pppoe") and the radio world ("hotspot" for a network
// behind a portal, "wireless" for any other). The simulated operator answers its probe sites
// by the newest link on the board (sim/operator/README.md), so a dial that comes up brings the
// machine on line and its hang-up takes it down again.
//
// A link is the file "<kind>.<id>" (the id names the writer's link: a port, a dial, an
// interface) holding the time it came up, in nanoseconds of the system clock; it is replaced
// atomically. Header only and standard C++: the dial daemon uses it without linking anything
// of the suite. Any thread; a board that cannot be written changes nothing (false).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::sim::links {

struct Link {
    std::string kind;
    std::string id;
    std::uint64_t since = 0;  // when it came up (ns since the epoch)
    // The file's name: the link's identity on the board.
    std::string name() const { return kind + "." + id; }
};

// Kinds and ids are plain names: letters, digits, "_", "-" and (in ids) ".", never leading.
inline bool isBoardName(std::string_view text, bool dots) {
    if (text.empty() || text.front() == '.' || text.front() == '-')
        return false;
    return std::all_of(text.begin(), text.end(), [dots](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || (dots && c == '.');
    });
}

inline bool markUp(const std::string& folder, const std::string& kind, const std::string& id) {
    if (folder.empty() || !isBoardName(kind, false) || !isBoardName(id, true))
        return false;
    ::mkdir(folder.c_str(), 0700);
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const std::string path = folder + "/" + kind + "." + id;
    const std::string tmp = folder + "/.tmp-" + kind + "." + id;
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << since << "\n";
        if (!out.flush())
            return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

inline bool markDown(const std::string& folder, const std::string& kind, const std::string& id) {
    if (folder.empty() || !isBoardName(kind, false) || !isBoardName(id, true))
        return false;
    return std::remove((folder + "/" + kind + "." + id).c_str()) == 0;
}

// The links up, oldest first (the newest last); none for a folder that does not exist.
inline std::vector<Link> read(const std::string& folder) {
    std::vector<Link> out;
    DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (!dir)
        return out;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        const auto dot = name.find('.');
        if (dot == std::string::npos || !isBoardName(name.substr(0, dot), false) ||
            !isBoardName(name.substr(dot + 1), true))
            continue;
        Link link{name.substr(0, dot), name.substr(dot + 1)};
        std::ifstream in(folder + "/" + name);
        if (!(in >> link.since))
            continue;  // removed meanwhile
        out.push_back(std::move(link));
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(), [](const Link& a, const Link& b) {
        return a.since != b.since ? a.since < b.since : a.name() < b.name();
    });
    return out;
}

}  // namespace lumora::sim::links
