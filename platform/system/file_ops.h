// File operations the icon writers need to replace a file without ever
// leaving it missing or half-written, and the network-folder test.
#pragma once

#include <string>

namespace qx::sys {

// Whether path (a file or a folder) lies on a network file system (NFS,
// SMB/CIFS, network FUSE mounts and the like). A path that does not exist
// yet is judged by its nearest existing parent. False when it cannot be
// examined.
bool IsNetworkPath(const std::string& path);

// The type of the file system that holds path, as the mount table names it
// ("nfs4", "cifs", "fuse.sshfs", "fuse"), when it is a network or FUSE file
// system: one whose contents can change without this machine's kernel
// seeing it (another machine writes into the share, a program writes behind
// the FUSE server). Empty for other file systems and when it cannot be
// examined; judged like IsNetworkPath.
std::string SharedFileSystemType(const std::string& path);

// Flushes the file's data and metadata to disk. Throws std::runtime_error
// naming the file and the system's error text.
void FlushFile(const std::string& path);

// Gives `to` the permission bits, owner and group of `from`. Throws
// std::runtime_error when any of them cannot be given (a file must not
// silently change hands).
void CopyOwnerAndMode(const std::string& from, const std::string& to);

// Makes `to` hold the contents of `from` without touching `from`: a hard
// link, or a flushed copy (with `from`'s mode, written to a temporary file
// beside `to` and then given its name) where no link can be made (another
// file system, links refused). Never replaces an existing `to`. Flushes
// `to`'s folder. Throws std::runtime_error; a failure leaves no partial `to`
// behind.
void LinkOrCopyFile(const std::string& from, const std::string& to);

// Puts `from` in the place of `to` and flushes the folder, so the new name
// survives a crash; `to` must still be there (one renamed away meanwhile is
// not brought back). Throws std::runtime_error naming `to`.
void ReplaceFile(const std::string& from, const std::string& to);

// Renames `from` to `to` unless a file or folder is there already; false
// when nothing was moved.
bool MoveFileNoReplace(const std::string& from, const std::string& to);

}  // namespace qx::sys
