#include "base/secretfile.h"

namespace {

// One digit of the mode from its three flags.
int ModeDigit(QFileDevice::Permissions permissions, QFileDevice::Permission read,
              QFileDevice::Permission write, QFileDevice::Permission execute)
{
    return (permissions & read ? 4 : 0) | (permissions & write ? 2 : 0) |
           (permissions & execute ? 1 : 0);
}

} // namespace

QString SecretFileProblem(const QFileDevice &file)
{
    const QFileDevice::Permissions permissions = file.permissions();
    if (!(permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther))) {
        return {};
    }
    const QString mode = QStringLiteral("0%1%2%3")
                             .arg(ModeDigit(permissions, QFileDevice::ReadOwner,
                                            QFileDevice::WriteOwner, QFileDevice::ExeOwner))
                             .arg(ModeDigit(permissions, QFileDevice::ReadGroup,
                                            QFileDevice::WriteGroup, QFileDevice::ExeGroup))
                             .arg(ModeDigit(permissions, QFileDevice::ReadOther,
                                            QFileDevice::WriteOther, QFileDevice::ExeOther));
    return QStringLiteral("readable by others than its owner (mode %1; chmod 600 it)").arg(mode);
}
