// An install engine on a package made by the assembler, with its folders in a private root.
#pragma once

#include "InstallEngine.h"
#include "InstallerFixture.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdlib>

class TEngineFixture : public TInstallerFixture {
protected:
    TEngineFixture() {
        const char* store = std::getenv("VIMBRA_REGISTRY_DIR");
        FStore = store ? store : "";
        setenv("VIMBRA_REGISTRY_DIR", (Dir / "registry").c_str(), 1);
        E.CompilePause = E.ExecutePause = E.RollBackPause = 0;
        E.ProjectGroup = "Vimbra";
        E.ProjectId = "Alpha";
        E.ProjectName = "Alpha Tale";
        E.ProjectVer = "1.0";
        E.ProductRegistryPath = "Software\\Vimbra\\Alpha\\1.0\\";
        E.InstallFolder = "/opt/Vimbra/";
        E.TempFolder = "/tmp/";
        E.StartMenuFolder = "/apps/";
        E.DesktopFolder = "/desk/";
        E.PersonalFolder = "/home/u/Documents/Vimbra/";
        E.CommonFolder = "/common/Vimbra/";
        E.TickedModules = "AB,S1,";
        E.ProductSettingsFile = "/opt/Vimbra/system/Alpha.ini";
    }
    ~TEngineFixture() override { setenv("VIMBRA_REGISTRY_DIR", FStore.c_str(), 1); }

    // Compiles every job of Script (one per line).
    void Compile(const std::string& script) {
        E.lbJob.Items.SetText(script);
        E.BuildVariables();
        for (E.lbJob.ItemIndex = 0; E.lbJob.ItemIndex < E.lbJob.Items.Count(); ++E.lbJob.ItemIndex)
            E.lbJobClick();
    }

    std::vector<std::string> ProcessLines() const {
        std::vector<std::string> r;
        for (int i = 0; i < E.lbProcess.Items.Count(); ++i) r.push_back(E.lbProcess.Items[i]);
        return r;
    }

    // Runs the step chain in the event loop until READY, the close, or a failed step.
    enum TEnd { endReady, endClosed, endError };
    TEnd Run() {
        QEventLoop loop;
        TEnd end = endClosed;
        E.OnReady = [&] { end = endReady; loop.quit(); };
        E.OnClose = [&] { end = endClosed; loop.quit(); };
        E.OnStepError = [&](const std::string& m) { Error = m; end = endError; loop.quit(); };
        E.lbJob.ItemIndex = 0;
        E.PostStep(stepCompile);
        loop.exec();
        return end;
    }

    TInstallEngine E;
    std::string Error;
    std::string FStore; // the test process's own registry store
};
