// SPDX-License-Identifier: MIT
// What a modal window's ShowModal returns, with the values that QDialog::done() takes.
#pragma once

// The window is still up: nothing has ended it yet.
constexpr int ModalResultNone = 0;
// The user accepted what the window offers.
constexpr int ModalResultOk = 1;
// The window ended any other way.
constexpr int ModalResultCancel = 2;
