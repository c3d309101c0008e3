#pragma once
// The marketing interface's answer, an XML document such as
//
//   <Interface>
//     <ReturnInformation><UpdateTime>20130409090503</UpdateTime></ReturnInformation>
//     <ConfigClient><Item><Name>SendMessageInterval</Name><Value>600</Value></Item></ConfigClient>
//     <NewMessage>...</NewMessage>
//   </Interface>
//
// Pure parser over the answer's bytes (any thread, no I/O).
#include <optional>
#include <string>
#include <string_view>

namespace lumora::web {

constexpr int kDefaultMessageInterval = 3600;  // seconds, when the answer names none

struct MarketingReply {
    // From the first /Interface/ConfigClient/Item whose first child element's text is
    // "SendMessageInterval": its second child's text as whole seconds (leading number, 0 when
    // none). An Item without children, or a matching one without a second child, ends the
    // search. Not yet floored (the poll waits at least 300 s).
    int interval = kDefaultMessageInterval;
    std::optional<std::string> newMessage;  // XML of the root's first "NewMessage" child
    std::optional<std::string> updateTime;  // text of /Interface/ReturnInformation/UpdateTime
};

// nullopt when `body` is not an XML document.
std::optional<MarketingReply> parseMarketingReply(std::string_view body);

// The leading whole number of a text as the interface writes it (" 60", "60s" -> 60; "x" -> 0).
int leadingInt(std::string_view text);

}  // namespace lumora::web
