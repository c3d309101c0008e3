#pragma once
// The keys that sign registration requests: "Key1", "Key2" (key texts, see PassportCrypto.h)
// and their version. They come from the plug-in's "XmlKey.dat" when that file exists, else from
// the client's "XmlKey.xml"; a rotation by the server replaces all three together, in memory
// and in "XmlKey.dat" (written atomically, 0600).
//
// Thread: the main thread only. The process's object is created under a lock on first use.
#include <QString>
#include <QtGlobal>

#include "LMPassportPlugin/PassportCrypto.h"
#include "LMPassportPlugin/PassportParsers.h"

class LMPassportKeyFile {
  public:
    // The process's object (PassportServices.cpp), made on first use under a lock.
    static LMPassportKeyFile& Instance();

    // `datFile`: the rotated keys ("<plug-in data folder>/XmlKey.dat"); `initialFile`: the
    // client's "XmlKey.xml". Loads them (loadKeyInfo).
    LMPassportKeyFile(QString datFile, QString initialFile);

    // "XmlKey.dat" when it exists, else the initial file; true when both keys are non-empty.
    // A file that cannot be read or parsed leaves no keys.
    bool loadKeyInfo();

    QString key1() const { return QString::fromStdString(keys_.key1); }
    QString key2() const { return QString::fromStdString(keys_.key2); }
    qint64 keyVer() const { return keys_.keyVer; }
    const lumora::passport::PassportKeys& keys() const { return keys_; }

    // Takes the rotated keys and version and writes "XmlKey.dat"; false (logged) when the file
    // could not be written, the keys in memory having changed all the same.
    bool updateKeys(const lumora::passport::RotatedKeys& keys, qint64 keyVer);

    QString datFile() const { return datFile_; }

  private:
    QString datFile_;
    QString initialFile_;
    lumora::passport::PassportKeys keys_;
};
