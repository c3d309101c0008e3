#pragma once
// The symbols a shared library defines in its dynamic symbol table (what the dynamic linker can
// bind to), read from the file with <elf.h>: name and binding. Header-only; shared by the
// link's and the engine's tests.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace elftest {

struct DynamicSymbol {
    std::string name;
    int binding = STB_GLOBAL;  // STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE
};

// Empty when the file is not a 64-bit ELF file with a dynamic symbol table.
inline std::vector<DynamicSymbol> DefinedDynamicSymbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    std::vector<DynamicSymbol> out;
    Elf64_Ehdr eh{};
    if (file.size() < sizeof eh)
        return out;
    std::memcpy(&eh, file.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_shentsize != sizeof(Elf64_Shdr) ||
        eh.e_shoff + eh.e_shnum * sizeof(Elf64_Shdr) > file.size())
        return out;
    const auto section = [&](std::size_t i) {
        Elf64_Shdr sh{};
        std::memcpy(&sh, file.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
        return sh;
    };
    for (std::size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr dynsym = section(i);
        if (dynsym.sh_type != SHT_DYNSYM || dynsym.sh_link >= eh.e_shnum)
            continue;
        const Elf64_Shdr dynstr = section(dynsym.sh_link);
        if (dynsym.sh_offset + dynsym.sh_size > file.size() ||
            dynstr.sh_offset + dynstr.sh_size > file.size())
            return out;
        for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= dynsym.sh_size;
             at += sizeof(Elf64_Sym)) {
            Elf64_Sym sym{};
            std::memcpy(&sym, file.data() + dynsym.sh_offset + at, sizeof sym);
            if (sym.st_shndx == SHN_UNDEF || sym.st_name >= dynstr.sh_size)
                continue;
            const char* name = file.data() + dynstr.sh_offset + sym.st_name;
            out.push_back({std::string(name, strnlen(name, dynstr.sh_size - sym.st_name)),
                           ELF64_ST_BIND(sym.st_info)});
        }
    }
    return out;
}

}  // namespace elftest
