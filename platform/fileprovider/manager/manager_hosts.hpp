#pragma once
// How the manager starts, finds and stops the host of a domain (used inside the manager only).
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/core/result.hpp"
#include "platform/fileprovider/manager/manager.hpp"
#include "platform/fileprovider/manager/registry.hpp"

namespace platform::fileprovider {

// The host serves the domain: its registry state is "connected" and its control socket answers.
bool hostServing(const DomainRecord& record, const ManagerEnvironment& env);
// Starts the host unless one runs, and waits until it serves the mount, exits, or the start timeout
// passes. Creates ~/CloudStorage and the user-visible folder (0700) first.
Status ensureHostServing(const DomainRecord& record, const ManagerEnvironment& env);
// Asks a running host to stop and waits until it has released the domain's lock.
Status stopHost(const std::string& identifier, const ManagerEnvironment& env);
// posix_spawn of `program identifier mountFolder` in a new session; no shell.
Result<pid_t> spawnHost(const fs::path& program, const std::string& identifier, const fs::path& mountFolder);
// Waits on a thread of its own for the exit of a host this process started, then hands its wait
// status to the manager, which brings the domain back when the host died (manager.cpp).
void watchHostExit(pid_t pid, const std::string& identifier);
// Detaches the mount that a dead host left at `folder` (lazily, as `fusermount3 -u -z` does), so that
// the folder answers again; a live mount or no mount is left alone.
void detachDeadMount(const fs::path& folder);
// rmdir, ignoring a folder that is not empty, still mounted or missing.
void removeFolderIfEmpty(const fs::path& folder);

}  // namespace platform::fileprovider
