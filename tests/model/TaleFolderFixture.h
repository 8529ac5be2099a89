// A tale in a private temporary work folder and figure folder, with the ids of a fresh run.
#pragma once

#include "Files.h"
#include "TestUtil.h"
#include "xTale.h"

#include <gtest/gtest.h>

#include <memory>

class TaleFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        TempFolder = dir / "VimbraTale/";
        FigureFolder = dir / "figure/";
        ForceDirectories(TempFolder);
        ForceDirectories(FigureFolder);
        MaxPageId = 0;
        MaxFigureId = 0;
        ThumbWidth = 59;
        ThumbHeight = 42;
        tale = std::make_unique<TxTale>();
    }
    void TearDown() override {
        tale.reset();
        AttachedTale = nullptr;
        TempFolder.clear();
        FigureFolder.clear();
    }

    TTempDir dir;
    std::unique_ptr<TxTale> tale;
};
