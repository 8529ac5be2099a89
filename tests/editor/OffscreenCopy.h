// Where a driver on an X server of its own clicks: the editor's window built in the test,
// offscreen, on a copy of the program folder the driven editor runs from.
#pragma once

#include "TaleWindowFixture.h"
#include "TestUtil.h"
#include "frmTale.h"

#include <gtest/gtest.h>

// The editor's window built here, offscreen, on a copy of Dir's program folder, handed to Look.
template <typename TLook>
void OnACopyOf(const TTempDir& dir, TLook look) {
    TTempDir copy;
    ASSERT_EQ(RunCommand("cp -r '" + dir.Path() + ".' '" + copy.Path() + "'"), 0);
    TUseProgramFolder folder(copy.Path());
    TFormTale form;
    look(form);
}
