#pragma once
// The connection dialogs' alert: "提示" with the text as informative text and one button
// "确定", all three from the localisation table.
#include <QString>

#include "platform/foundation/Localization.h"
#include "platform/ui/Prompter.h"

namespace lmnet {

inline lumora::ui::Alert localizedNotice(const QString& text) {
    return {lumora::ui::Alert::Style::Warning,
            lumora::localized(QStringLiteral("提示")),
            lumora::localized(text),
            {lumora::localized(QStringLiteral("确定"))}};
}

}  // namespace lmnet
