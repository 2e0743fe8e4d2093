#pragma once

#include "platform/strings.h"

#include <QFile>
#include <QString>

// Where 8-bit text meets Qt's: shown text is converted from its code page,
// and text read back from a widget comes in the file system's encoding, so
// that a path shown in a line opens again.
inline QString ToQString(const AnsiString& text)
{
    return QString::fromStdString(text.ToUtf8());
}

inline AnsiString FromQString(const QString& text)
{
    return AnsiString(QFile::encodeName(text).toStdString(), AnsiString::Utf8);
}
