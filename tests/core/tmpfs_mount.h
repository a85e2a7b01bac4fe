#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/mount.h>

// A small real file system mounted over a folder for the length of a test, so that a
// full disk or a read-only folder is the kernel's answer, not a pretended one.
class TmpfsMount
{
public:
    TmpfsMount(const QString &folder, const QByteArray &options, unsigned long flags = 0)
        : m_folder(QFile::encodeName(folder))
    {
        m_mounted = ::mount("tmpfs", m_folder.constData(), "tmpfs", flags, options.constData()) == 0;
    }
    ~TmpfsMount()
    {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    bool isMounted() const { return m_mounted; }
    // Turns the mounted file system read-only (or back), keeping what it holds.
    bool remount(unsigned long flags, const QByteArray &options = {})
    {
        return ::mount("tmpfs", m_folder.constData(), "tmpfs", MS_REMOUNT | flags, options.constData()) == 0;
    }

private:
    QByteArray m_folder;
    bool m_mounted = false;
};

#define SKIP_UNLESS_MOUNTED(m)                                                                               \
    if (!(m).isMounted())                                                                                    \
    QSKIP("mounting a tmpfs is not permitted here (needs root or CAP_SYS_ADMIN)")
