#pragma once
// The library's own question before assets go to "recently deleted". A program with a display installs
// a confirmation that asks the user; without one (the headless program, the tool, tests) a deletion is
// not asked about. The confirmation runs on the thread that performs the change and blocks it until the
// user has answered.
#include <cstddef>
#include <functional>

namespace platform::photos {

// Given the number of existing assets the change would delete; false refuses the whole change, which
// then fails with the user-cancelled error and changes nothing.
using DeletionConfirmation = std::function<bool(std::size_t assetCount)>;

// Installs (or, with an empty function, removes) the process's confirmation.
void setDeletionConfirmation(DeletionConfirmation confirmation);
bool hasDeletionConfirmation();
// Asks the installed confirmation; true when none is installed.
bool confirmDeletion(std::size_t assetCount);

}  // namespace platform::photos
