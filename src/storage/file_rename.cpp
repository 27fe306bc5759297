/*
 * Moves a file to a new name without overwriting: each route creates the new name with a call that
 * fails if it exists. RenameNoReplace leaves the move to MoveFile, which goes from an atomic
 * rename to a hard link to a byte copy, falling through only on errors that mean the method is
 * unavailable; others, such as EEXIST, go straight back. Results travel as 0 or an errno value,
 * saved before cleanup calls can change errno.
 */
#include "storage/file_rename.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/recording_marks.h"

namespace storage {
namespace {

// The file system cannot do what was asked (as opposed to refusing the
// names): try the next way.
bool Unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// EMLINK belongs here too: a file at its link limit can still be copied.
bool NoHardLinks(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == EXDEV;
}

int CopyBytes(int in, int out)
{
    char buffer[65536];
    // pread with its own offset starts at byte 0 and leaves the descriptor's position alone.
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(in, buffer, sizeof buffer, offset);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        offset += n;
        // write may take less than asked: if 40000 of 65536 bytes go out, the next round sends the
        // other 25536.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            // A write of 0 bytes becomes ENOSPC; retrying it could loop forever.
            if (w <= 0)
                return w < 0 ? errno : ENOSPC;
            done += w;
        }
    }
}

// O_EXCL: the copy never lands on a file that is there.
int CopyWithMode(int in, const wxString& to, mode_t mode)
{
    const wxCharBuffer target = to.fn_str();
    const int out = ::open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out < 0)
        return errno;
    int error = CopyBytes(in, out);
    if (error == 0 && ::fsync(out) != 0)
        error = errno;
    // close runs even after a failed copy, but the earlier error is the one reported.
    if (::close(out) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ::unlink(target);
    return error;
}

}  // namespace

int LinkNoReplace(const wxString& from, const wxString& to)
{
    const wxCharBuffer source = from.fn_str();
    const wxCharBuffer target = to.fn_str();
    if (::link(source, target) != 0)
        return errno;
    if (::unlink(source) != 0) {
        const int error = errno;
        ::unlink(target);  // the name we just made; the file stays under its old one
        return error;
    }
    return 0;
}

int CopyNoReplace(const wxString& from, const wxString& to)
{
    const wxCharBuffer source = from.fn_str();
    const wxCharBuffer target = to.fn_str();
    const int in = ::open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    struct stat st {};
    // Permission bits only, further reduced by the umask at open; owner-only if fstat fails.
    const mode_t mode = ::fstat(in, &st) == 0 ? (st.st_mode & 0777) : 0600;
    int error = CopyWithMode(in, to, mode);
    ::close(in);
    if (error == 0 && ::unlink(source) != 0) {
        error = errno;
        ::unlink(target);  // only the copy made here goes; the original stays whole
    }
    return error;
}

int CopyToNewFile(int in, const wxString& to)
{
    return CopyWithMode(in, to, 0600);
}

namespace {

int MoveFile(const wxString& from, const wxString& to)
{
    if (::renameat2(AT_FDCWD, from.fn_str(), AT_FDCWD, to.fn_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int error = errno;
    // A hard link cannot cross file systems either, so that step is skipped.
    if (error == EXDEV)
        return CopyNoReplace(from, to);
    if (!Unsupported(error))
        return error;
    const int linkError = LinkNoReplace(from, to);
    if (linkError == 0 || !NoHardLinks(linkError))
        return linkError;
    return CopyNoReplace(from, to);
}

}  // namespace

int RenameNoReplace(const wxString& from, const wxString& to)
{
    const int error = MoveFile(from, to);
    // Marks move only once the file has; a failed move leaves them untouched.
    if (error == 0)
        MoveMarks(from, to);
    return error;
}

bool IsBareFileName(const wxString& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // A NUL would cut the name short in system calls.
    return name.find('/') == wxString::npos && name.find(wxUniChar(0)) == wxString::npos;
}

}  // namespace storage
