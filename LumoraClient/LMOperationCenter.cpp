/*
 * Keeps the client's operations by command name and the command names by control tag. A QHash has
 * no dependable order, so setOperation() maintains order_ beside it, and operations() walks that
 * list. Both containers have to change together.
 */
#include <atomic>

#include "LumoraClient/LMOperation.h"

namespace {
std::atomic<std::int32_t> g_uniqueId{0};
}

LMOperationCenter& LMOperationCenter::defaultCenter() {
    static auto* center = new LMOperationCenter;  // lives until the process ends
    return *center;
}

void LMOperationCenter::setOperation(std::shared_ptr<LMOperation> operation, const QString& name) {
    if (!operation) {
        operations_.remove(name);
        order_.removeAll(name);
        return;
    }
    // Giving a known name a new operation keeps the name's old place, and no name is listed twice.
    if (!operations_.contains(name))
        order_ << name;
    operations_.insert(name, std::move(operation));
}

std::shared_ptr<LMOperation> LMOperationCenter::operationForName(const QString& name) const {
    return operations_.value(name);
}

std::vector<std::shared_ptr<LMOperation>> LMOperationCenter::operations() const {
    std::vector<std::shared_ptr<LMOperation>> out;
    for (const QString& name : order_) {
        auto op = operations_.value(name);
        if (op && std::find(out.begin(), out.end(), op) == out.end())
            out.push_back(op);
    }
    return out;
}

void LMOperationCenter::setName(const QString& name, std::int64_t controlTag) {
    controls_.insert(controlTag, name);
}

QString LMOperationCenter::nameForControl(std::int64_t controlTag) const {
    return controls_.value(controlTag);
}

std::int32_t LMOperationCenter::getUniqueID() {
    // The increment and the read are one atomic step, so threads calling at the same time get
    // different numbers.
    return ++g_uniqueId;
}

void LMOperationCenter::uninit() {
    // Moved out first: an operation's destructor may look at the registry.
    auto operations = std::move(operations_);
    operations_.clear();
    order_.clear();
    controls_.clear();
    curOperation_.reset();
    operations.clear();
}
