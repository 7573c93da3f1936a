/*
 * Creates a uniquely named folder below the system's temporary folder and deletes the tree with
 * the object, first giving the owner access to its folders.
 */
#include "support/temp_folder.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kalderis::test {

TempFolder::TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kalderis-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable buffer, which afterwards holds
    // the real path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // Tests leave read-only folders behind on purpose; make them writable to remove them.
    std::error_code error;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
    // A folder is visited before the iterator descends into it, so its permissions are widened in
    // time.
    for (std::filesystem::recursive_directory_iterator it(path_, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code ignored;
        if (it->symlink_status(ignored).type() == std::filesystem::file_type::directory)
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, error);
}

} // namespace kalderis::test
