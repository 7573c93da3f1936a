#pragma once

#include "handles/fd.h"
#include "pkginstaller/package_info.h"

#include <string>
#include <vector>

// What an installation holds in its target folder: the lock that installations into the folder
// share, and a scratch folder of its own.
namespace kalderis {

// The lock that serialises, per target folder, the sweeping of abandoned scratch folders, the
// making of a new one, and the swap of a copy into place. Its file belongs to the installing user
// and nobody else may open it, so nobody else can hold it.
class TargetLock {
  public:
    TargetLock(int target, const std::string& targetPath, const InstallControl& control,
               PackageError* error);

    bool usable() const { return static_cast<bool>(file_); }

    // Waits a bounded time for the lock, giving up on Cancel.
    bool lock();
    void unlock();

  private:
    handles::Fd file_;
    std::string targetPath_;
    std::string lockPath_;
    const InstallControl& control_;
    PackageError* error_;
};

// A hidden folder inside the target where the new copy is unpacked, locked for as long as this
// installation runs so that another installer can tell it from one a killed installer left. It is
// removed with everything in it when the installation leaves its scope, unless it holds an older
// copy that could not be put back.
class ScratchFolder {
  public:
    ScratchFolder(int target, const std::string& bundleName);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    int error() const { return error_; }
    const std::string& name() const { return name_; }
    int descriptor() const { return folder_.get(); }
    // Leaves the folder where it is: it holds something that must not be lost.
    void keep() { keep_ = true; }

  private:
    int target_;
    std::string name_;
    handles::Fd folder_;
    int error_ = 0;
    bool keep_ = false;
};

// Removes the scratch folders of installations into `target` that were killed: this user's own
// that no running installer holds locked. Run under the target's lock, while no installer can be
// between making its scratch folder and locking it. Those that cannot be removed are added to
// `leftovers`, each with why.
void removeAbandonedScratchFolders(int target, std::vector<std::string>* leftovers);

} // namespace kalderis
