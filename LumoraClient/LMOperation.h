#pragma once
// LMOperation: one user command of the client, run by the command bus by name; and
// LMOperationCenter, the registry the bus looks names up in.
//
// Thread contract: main thread only (the bus hands posts of other threads to it).
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <memory>
#include <optional>

class LMOperation {
  public:
    virtual ~LMOperation() = default;

    // Starts or does the command named `name`: 0, or -1 when the user aborted it (an operation
    // that needs a login whose login window was cancelled).
    virtual std::int32_t doOperation(const QString& name) = 0;
    virtual void doStop() = 0;
    virtual void doCancel() = 0;
    // Whether a cancel from the connecting view is to be passed on.
    virtual bool isRunning() = 0;
    // The optional form with the notification's argument dictionary: nullopt from an operation
    // that does not implement it (the bus then calls doOperation(name)).
    virtual std::optional<std::int32_t> doOperationWithArgument(const QString& name,
                                                                const QVariantMap& argument) {
        return std::nullopt;
    }
};

class LMOperationCenter {
  public:
    // The process's registry, made on first use and kept until the process ends.
    static LMOperationCenter& defaultCenter();

    LMOperationCenter() = default;
    LMOperationCenter(const LMOperationCenter&) = delete;
    LMOperationCenter& operator=(const LMOperationCenter&) = delete;

    // Keeps `operation` under `name` (one object may stand under several names); a null
    // operation removes the name.
    void setOperation(std::shared_ptr<LMOperation> operation, const QString& name);
    std::shared_ptr<LMOperation> operationForName(const QString& name) const;
    bool isRegistered(const QString& name) const { return operations_.contains(name); }
    // Every registered name, in the order registered.
    QStringList names() const { return order_; }
    // The registered objects, each once, in the order first registered.
    std::vector<std::shared_ptr<LMOperation>> operations() const;
    int count() const { return static_cast<int>(operations_.size()); }

    void setName(const QString& name, std::int64_t controlTag);
    // The name of a control's tag; empty when the tag has none.
    QString nameForControl(std::int64_t controlTag) const;

    // 1, 2, ... process-wide (every registry draws from one counter).
    static std::int32_t getUniqueID();

    // The operation last run through the bus; not kept alive by the registry's pointer.
    std::shared_ptr<LMOperation> curOperation() const { return curOperation_.lock(); }
    void setCurOperation(const std::shared_ptr<LMOperation>& operation) {
        curOperation_ = operation;
    }

    // Lets go of every operation and control name (shutdown).
    void uninit();

  private:
    QHash<QString, std::shared_ptr<LMOperation>> operations_;
    QStringList order_;
    QMap<std::int64_t, QString> controls_;
    std::weak_ptr<LMOperation> curOperation_;
};
