#pragma once
// Dotted key paths ("NetworkProfile.AutomaticConnection") over nested dictionaries
// (QVariantMap values holding QVariantMap values). A path walks dictionaries only; an empty
// path names the dictionary itself.
//
// The pointer forms hand out the live nested container, so callers change a nested dictionary
// or list in place. Such a pointer is valid until the outer dictionary is changed other than
// through it (or copied and then changed): take it, use it, drop it, all within one accessor
// scope (see SharedMap.h).
#include <QStringView>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace lumora {

// The value at `keyPath`; an invalid QVariant when a step is missing or not a dictionary.
QVariant valueForKeyPath(const QVariantMap& map, QStringView keyPath);

// Sets the value at `keyPath`, creating missing dictionaries on the way. False (and nothing
// changed) when a step holds something other than a dictionary, or for an empty path.
bool setValueForKeyPath(QVariantMap& map, QStringView keyPath, const QVariant& value);

// Removes the value at `keyPath`; true when there was one.
bool removeValueForKeyPath(QVariantMap& map, QStringView keyPath);

// The live dictionary or list at `keyPath`, or nullptr when the path does not lead to one.
QVariantMap* mapForKeyPath(QVariantMap& map, QStringView keyPath);
QVariantList* listForKeyPath(QVariantMap& map, QStringView keyPath);

// The live dictionary or list held by a value, or nullptr when it holds something else.
QVariantMap* mapIn(QVariant& value);
QVariantList* listIn(QVariant& value);

}  // namespace lumora
