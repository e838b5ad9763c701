// The lock file that keeps a second program from writing a show that one already has open.
#include "show/EventsetLock.h"

#include "app/QuenbarLog.h"

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

wxString UserName()
{
    if (const passwd* entry = getpwuid(geteuid()))
        return wxString::FromUTF8(entry->pw_name);
    return wxString::Format("%ld", static_cast<long>(geteuid()));
}

// The lock file's content: "pid\nhost\nuser\n".
std::string HolderText()
{
    return std::to_string(static_cast<long>(getpid())) + "\n" + wxGetFullHostName().utf8_string() + "\n" +
           UserName().utf8_string() + "\n";
}

qbrEventsetLock::Holder ReadHolder(int fd)
{
    std::string text;
    char buffer[512];
    ssize_t got;
    off_t at = 0;
    while (text.size() < 4096 && (got = pread(fd, buffer, sizeof buffer, at)) > 0) {
        text.append(buffer, size_t(got));
        at += got;
    }
    qbrEventsetLock::Holder holder;
    const size_t first = text.find('\n');
    if (first == std::string::npos)
        return holder;
    holder.pid = std::strtol(text.substr(0, first).c_str(), nullptr, 10);
    const size_t second = text.find('\n', first + 1);
    if (second == std::string::npos)
        return holder;
    holder.host = wxString::FromUTF8(text.substr(first + 1, second - first - 1));
    const size_t third = text.find('\n', second + 1);
    if (third != std::string::npos)
        holder.user = wxString::FromUTF8(text.substr(second + 1, third - second - 1));
    return holder;
}

} // namespace

wxString EventsetLockPath(const wxString& file)
{
    return file + ".lock";
}

qbrEventsetLock::Result qbrEventsetLock::Take(const wxString& file, Holder* holder, wxString* reason)
{
    Release();
    const wxString path = EventsetLockPath(file);
    // A holder that lets go removes the file: a lock taken on a file that is no longer at the path is
    // taken again on the one that is.
    for (int attempt = 0; attempt < 10; ++attempt) {
        int fd = ::open(path.fn_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        const bool writable = fd >= 0;
        // Made by another account: it can still be locked.
        if (fd < 0 && errno == EACCES)
            fd = ::open(path.fn_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            if (reason)
                *reason = wxSysErrorMsgStr(errno);
            return Result::Unavailable;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK) {
                if (holder)
                    *holder = ReadHolder(fd);
                ::close(fd);
                return Result::HeldElsewhere;
            }
            ::close(fd);
            if (reason)
                *reason = wxSysErrorMsgStr(error);
            return Result::Unavailable;
        }
        struct stat held, named;
        if (::fstat(fd, &held) != 0 || ::stat(path.fn_str(), &named) != 0 || held.st_dev != named.st_dev ||
            held.st_ino != named.st_ino) {
            ::close(fd);
            continue;
        }
        if (writable) {
            const std::string text = HolderText();
            // Only for the operator's information: a lock without a name still holds.
            if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.data(), text.size(), 0) < 0)
                Log("EventsetLock: could not name this program in " + path, 0);
        }
        m_fd = fd;
        m_path = path;
        return Result::Taken;
    }
    if (reason)
        *reason = _("the lock file keeps changing");
    return Result::Unavailable;
}

void qbrEventsetLock::Release()
{
    if (m_fd < 0)
        return;
    // Removed while still held, so that no other program takes the file that is going away; a file that
    // has taken its name meanwhile (the folder made anew) is another program's.
    struct stat held, named;
    if (::fstat(m_fd, &held) == 0 && ::stat(m_path.fn_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
        ::unlink(m_path.fn_str());
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

wxString EventsetOpenElsewhereMessage(const wxString& file, const qbrEventsetLock::Holder& holder)
{
    wxString who;
    if (holder.pid > 0) {
        const bool here = holder.host.empty() || holder.host == wxGetFullHostName();
        if (!holder.user.empty() && !here)
            who = wxString::Format(_("process %ld of user %s on computer %s"), holder.pid, holder.user, holder.host);
        else if (!holder.user.empty())
            who = wxString::Format(_("process %ld of user %s"), holder.pid, holder.user);
        else
            who = wxString::Format(_("process %ld"), holder.pid);
    }
    const wxString where =
        who.empty() ? wxString(_("another Quenbar")) : wxString::Format(_("another Quenbar (%s)"), who);
    return wxString::Format(_("The eventset %s is open in %s."), file, where) + "\n" +
           _("Only one Quenbar at a time may change a show. You can open this one read-only (your changes are "
             "then kept only with \"Save eventset as\"), or open another eventset.");
}
