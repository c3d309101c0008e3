#pragma once
// The plug-in's own settings: the folder "PassportPlugin" in the client's data folder (0700)
// and its "config.dat", an XML property list of one dictionary (a missing or unreadable file
// counts as empty). The one setting is "AutoTipNeverTip": never offer the automatic
// registration again.
//
// Thread: the main thread only. The process's object is created under a lock on first use.
#include <QString>
#include <QVariantMap>

class LMPassportSettingStore {
  public:
    // The process's object (PassportServices.cpp), made on first use under a lock.
    static LMPassportSettingStore& Instance();

    // Creates "<dataFolder>/PassportPlugin" with its parents when missing and reads its
    // "config.dat".
    explicit LMPassportSettingStore(const QString& dataFolder);

    QString pluginDataPath() const { return pluginDataPath_; }
    QString settingsFile() const;

    bool autoRegNeverTip() const;
    // Sets the flag and writes the whole dictionary back atomically (0600); false (logged)
    // when the file could not be written.
    bool setAutoRegNeverTip(bool neverTip);

  private:
    QString pluginDataPath_;
    QVariantMap settings_;
};
