/*
 * Turns device records into udev rule text in two passes: the first sorts the port names and
 * collects distinct USB identities, the second writes the rules for each identity. Only vendor and
 * product strings that usbIdentity accepted reach the rule text; refused names go to a separate
 * list, escaped by shown. Identities keep the order of first appearance, so the same records give
 * the same text.
 */
#include "LMCdmaMgr/UdevRule.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace {

// True for an empty string as well; the caller passes pieces of fixed length.
bool isLowerHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isNodeName(std::string_view s) {
    return s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '.' || c == '_' || c == '+' || c == '-';
           });
}

// A name as it can stand in a message: printable ASCII, the rest as \xNN.
std::string shown(std::string_view s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s.substr(0, 80)) {
        // The backslash is escaped too, so a real one cannot be mistaken for the start of an
        // escape. A line break comes out as \x0a, which keeps each reason on one line.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            out += "\\x";
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return s.size() > 80 ? out + "..." : out;
}

// "usb-vvvv_pppp-ifNN" -> {vvvv, pppp}; false when the rest is not exactly that.
bool usbIdentity(std::string_view name, std::pair<std::string, std::string>& id) {
    constexpr std::string_view kPrefix = "usb-";
    // usb- vvvv _ pppp -if NN
    if (name.size() != kPrefix.size() + 4 + 1 + 4 + 3 + 2)
        return false;
    // The fixed offsets hold only because the length was checked to be 18. In "usb-1a2b_3c4d-if00"
    // the vendor starts at 4, "_" is at 8, the product starts at 9, "-if" at 13 and the number at
    // 16.
    const std::string_view vendor = name.substr(4, 4);
    const std::string_view product = name.substr(9, 4);
    const std::string_view number = name.substr(16, 2);
    if (name[8] != '_' || name.substr(13, 3) != "-if" || !isLowerHex(vendor) ||
        !isLowerHex(product) || !isLowerHex(number))
        return false;
    id = {std::string(vendor), std::string(product)};
    return true;
}

}  // namespace

UdevRule makeUdevRule(const std::vector<std::shared_ptr<CLMDeviceInfo>>& records) {
    UdevRule out;
    std::vector<std::pair<std::string, std::string>> ids;
    for (const auto& r : records) {
        if (!r)
            continue;
        const std::pair<const char*, const std::string*> fields[] = {
            {"PCUI", &r->PCUI}, {"Diag", &r->Diag}, {"Modem", &r->Modem}};
        for (const auto& [field, value] : fields) {
            const std::string_view name = *value;
            // An empty port name is skipped without counting as refused.
            if (name.empty())
                continue;
            const std::string where =
                "entry " + shown(r->id) + " " + field + " \"" + shown(name) + "\": ";
            // The prefix decides alone: "usb-foo" is refused here, although isNodeName would
            // accept its characters.
            if (name.rfind("usb-", 0) == 0) {
                std::pair<std::string, std::string> id;
                if (!usbIdentity(name, id)) {
                    out.refused.push_back(where +
                                          "not usb-<4 hex digits>_<4 hex digits>-if<2 hex digits>");
                    continue;
                }
                // The interface number is not part of the identity, so ports ending in -if00 and
                // -if02 of one card add a single entry.
                if (std::find(ids.begin(), ids.end(), id) == ids.end())
                    ids.push_back(std::move(id));
            } else if (!isNodeName(name)) {
                out.refused.push_back(where + "not a device node's name");
            }
        }
    }
    out.identities = static_cast<int>(ids.size());
    out.text =
        "# Made from the client's device list \"DeviceReg.xml\" when the client was built.\n"
        "# The ports of a supported data card belong to the user at the seat (an ACL that logind\n"
        "# sets on the tagged node), and the desktop's modem manager leaves the card alone.\n";
    for (const auto& [vendor, product] : ids) {
        // ATTRS also searches the parent devices, which a tty needs because idVendor and idProduct
        // belong to the USB device above it. The second rule matches that device itself and so
        // uses ATTR.
        out.text += "ACTION!=\"remove\", SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"" + vendor +
                    "\", ATTRS{idProduct}==\"" + product +
                    "\", TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
        out.text +=
            "ACTION!=\"remove\", SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", "
            "ATTR{idVendor}==\"" +
            vendor + "\", ATTR{idProduct}==\"" + product + "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
    }
    return out;
}
