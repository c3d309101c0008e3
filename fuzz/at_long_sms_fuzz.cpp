// Long-message reassembly over an arbitrary stream of parts, as the network delivers them: in
// any order, repeated, from two senders with the same references, with numbers that make no
// sense, late (the clock runs on a fake), and mixed with whole report texts from a third
// sender. The store must agree with a plain model of what it promises: a message is handed on
// once, whole, in sequence order, when its last missing part arrives within 60 s.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <string>
#include <string_view>

#include "VeltranaAT/ATLog.h"
#include "VeltranaAT/XmlParser.h"
#include "platform/core/Clock.h"

namespace {

struct Part {
    std::string sender;
    int reference, total, sequence;
    std::string text;
    lumora::Clock::TimePoint stored;
};

lumora::FakeClock& fakeClock() {
    static lumora::FakeClock c;
    static lumora::ScopedClock scoped(c);
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        vat::SetLineSinkForTests([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    lumora::FakeClock& fake = fakeClock();
    vat::CXmlParser::LongSmsStore().Clear();
    std::list<Part> model;

    FuzzedDataProvider in(data, size);
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange(0, 3)) {
            case 0: {  // a part from one of the modelled senders
                const std::string sender = in.ConsumeBool() ? "10086" : "10010";
                const int reference = in.ConsumeIntegralInRange(0, 3);
                const int total =
                    in.ConsumeBool() ? in.ConsumeIntegralInRange(-1, 6) : in.ConsumeIntegral<int>();
                const int sequence = in.ConsumeIntegralInRange(-1, 7);
                const std::string text = in.ConsumeRandomLengthString(40);
                std::string got = text;
                const bool done =
                    vat::CXmlParser::GetLongSms(sender.c_str(), got, reference, total, sequence);
                const auto now = fake.now();
                model.remove_if(
                    [&](const Part& p) { return now - p.stored > std::chrono::seconds(60); });
                if (total <= 1 || total > 255 || sequence < 1 || sequence > total) {
                    if (!done || got != text)
                        std::abort();  // not a part: handed on as it is
                    break;
                }
                const auto same = [&](const Part& p) {
                    return p.sender == sender && p.reference == reference && p.total == total;
                };
                bool repeated = false;
                int have = 0;
                for (const auto& p : model) {
                    if (same(p)) {
                        repeated = repeated || p.sequence == sequence;
                        ++have;
                    }
                }
                if (repeated || have + 1 < total) {
                    if (done || got != text)
                        std::abort();
                    if (!repeated)
                        model.push_back({sender, reference, total, sequence, text, now});
                    break;
                }
                std::string whole;
                for (int s = 1; s <= total; ++s) {
                    if (s == sequence) {
                        whole += text;
                        continue;
                    }
                    for (const auto& p : model)
                        if (same(p) && p.sequence == s)
                            whole += p.text;
                }
                if (!done || got != whole)
                    std::abort();
                model.remove_if(same);
                break;
            }
            case 1:  // time passes
                fake.advance(std::chrono::seconds(in.ConsumeIntegralInRange(0, 70)));
                break;
            case 2: {  // parts of a reference given up
                const int reference = in.ConsumeIntegralInRange(-1, 3);
                vat::CXmlParser::ClearLongSms(reference);
                const auto now = fake.now();
                model.remove_if([&](const Part& p) {
                    return now - p.stored > std::chrono::seconds(60) ||
                           (reference != -1 && p.reference == reference);
                });
                break;
            }
            case 3: {  // a whole report text from a sender the model does not follow
                const unsigned format = in.ConsumeBool() ? 6 : 1;
                const bool hex = in.ConsumeBool();
                const unsigned capacity = in.ConsumeIntegralInRange<unsigned>(0, 300);
                const std::string text = in.ConsumeRandomLengthString(400);
                std::string out(capacity, '\x55');
                int length = -1;
                const int r = vat::CXmlParser::GetSmsData(
                    text.data(), static_cast<unsigned>(text.size()),
                    capacity ? out.data() : nullptr, capacity, format, length, hex, "report");
                if (r != 0 && r != 1 && r != 14)
                    std::abort();
                if (length < 0 || (capacity == 0 && length != 0) ||
                    (capacity > 0 && static_cast<unsigned>(length) >= capacity) ||
                    (format == 6 && length % 2 != 0))
                    std::abort();
                if (capacity > static_cast<unsigned>(length) && out[length] != '\0')
                    std::abort();
                // A part in it made the store drop its old parts.
                const auto now = fake.now();
                model.remove_if(
                    [&](const Part& p) { return now - p.stored > std::chrono::seconds(60); });
                break;
            }
        }
    }
    std::size_t modelled = 0;
    for (const auto& p : model)
        modelled += p.sender != "report";
    if (vat::CXmlParser::LongSmsStore().Size() < modelled)
        std::abort();
    vat::CXmlParser::LongSmsStore().Clear();
    return 0;
}
