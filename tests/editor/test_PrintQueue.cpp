// The print buttons on a real print server: a CUPS scheduler of the test's own, listening on a
// socket in the test's folder, with one queue whose default is grey. The options of the jobs
// that arrive are read back from the scheduler.
#include "frmTale.h"

#include "Files.h"
#include "FolderGlobals.h"
#include "Startup.h"
#include "SysUtils.h"
#include "TestUtil.h"
#include "pngSButton.h"
#include "xTale.h"

#include <QApplication>
#include <QUrl>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// A printer description whose colour model choice defaults to grey; the queue takes PDF as it
// comes, so no filter of the system is needed.
const char* const GreyDefaultPpd = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "GREY.PPD"
*Manufacturer: "Test"
*Product: "(Grey Default)"
*ModelName: "Grey Default"
*ShortNickName: "Grey Default"
*NickName: "Grey Default"
*PSVersion: "(3010.000) 0"
*ColorDevice: True
*DefaultColorSpace: RGB
*cupsFilter: "application/pdf 0 -"
*OpenUI *PageSize: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4: "18 18 577 824"
*DefaultPaperDimension: A4
*PaperDimension A4: "595 842"
*OpenUI *ColorModel/Color Mode: PickOne
*OrderDependency: 10 AnySetup *ColorModel
*DefaultColorModel: Gray
*ColorModel Gray/Grayscale: "<</cupsColorSpace 0>>setpagedevice"
*ColorModel RGB/Color: "<</cupsColorSpace 1>>setpagedevice"
*CloseUI: *ColorModel
)PPD";

// The job's attributes that matter here, as ipptool shows them; the job's name only to the
// user who sent it.
const char* const JobAttributesTest = R"({
  OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id $job_id
  ATTR name requesting-user-name $user
  ATTR keyword requested-attributes all
  STATUS successful-ok
  DISPLAY print-color-mode
  DISPLAY ColorModel
  DISPLAY job-name
}
)";

std::string Which(const std::string& tool) {
    std::string out;
    RunCommand("PATH=\"$PATH:/usr/sbin:/sbin\" command -v " + tool + " 2>/dev/null", &out);
    return Trim(out);
}

// A scheduler on a socket in Dir, its configuration, spool and logs in Dir too. Jobs stay in
// the queue: it is stopped, so nothing prints and every job can be read back.
class TPrivateCups {
  public:
    explicit TPrivateCups(const std::string& dir) : FDir(dir), FSocket(dir + "cups.sock") {}
    ~TPrivateCups() {
        if (FPid <= 0) return;
        kill(FPid, SIGTERM);
        for (int i = 0; i < 600 && kill(FPid, 0) == 0; ++i)
            usleep(50000);
    }

    // Starts the scheduler and makes the queue Name with the description Ppd and the further
    // lpadmin options Options; gives what failed, empty when it runs.
    std::string Start(const std::string& cupsd, const std::string& name, const std::string& ppd,
                      const std::string& options) {
        for (const char* sub : {"spool", "tmp", "cache", "state", "log"})
            ForceDirectories(FDir + sub);
        WriteFileBytes(FDir + "cups-files.conf",
                       "ServerRoot " + FDir + "\nRequestRoot " + FDir + "spool\nTempDir " + FDir +
                           "tmp\nCacheDir " + FDir + "cache\nStateDir " + FDir +
                           "state\nErrorLog " + FDir + "log/error_log\nAccessLog " + FDir +
                           "log/access_log\nPageLog " + FDir + "log/page_log\n");
        WriteFileBytes(FDir + "cupsd.conf",
                       "Listen " + FSocket +
                           "\nLogLevel info\nDefaultAuthType None\nBrowsing Off\n"
                           "WebInterface No\n<Location />\n  Order allow,deny\n  Allow all\n"
                           "</Location>\n<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                           "  </Limit>\n</Policy>\n");
        WriteFileBytes(FDir + "queue.ppd", ppd);
        setenv("CUPS_SERVER", FSocket.c_str(), 1);
        std::string pid;
        RunCommand("'" + cupsd + "' -f -c '" + FDir + "cupsd.conf' -s '" + FDir +
                       "cups-files.conf' >'" + FDir + "log/out' 2>&1 & echo $!",
                   &pid);
        FPid = StrToIntDef(Trim(pid), 0);
        if (FPid <= 0) return "the scheduler did not start";
        // Running once it answers; a loaded machine may take long.
        bool up = false;
        for (int i = 0; i < 1200 && !up; ++i) {
            std::string out;
            up = RunCommand("lpstat -r 2>/dev/null", &out) == 0 &&
                 out.find("is running") != std::string::npos;
            if (!up) usleep(100000);
        }
        if (!up) return "the scheduler does not answer: " + ReadFileBytes(FDir + "log/out");
        std::string out;
        if (RunCommand("lpadmin -p " + name + " -E -v file:/dev/null -P '" + FDir + "queue.ppd' " +
                           options + " 2>&1 && cupsdisable " + name + " 2>&1 && lpadmin -d " +
                           name + " 2>&1",
                       &out) != 0)
            return "the queue was not made: " + out;
        return {};
    }

    // The attributes of job Id shown by ipptool, name to value.
    std::map<std::string, std::string> Job(const std::string& queue, int id) {
        WriteFileBytes(FDir + "job.test", JobAttributesTest);
        const std::string host = QUrl::toPercentEncoding(QString::fromStdString(FSocket))
                                     .toStdString();
        std::string out;
        RunCommand("ipptool -t -v 'ipp://" + host + "/printers/" + queue + "' -d job_id=" +
                       std::to_string(id) + " '" + FDir + "job.test' 2>&1",
                   &out);
        std::map<std::string, std::string> attributes;
        size_t at = 0;
        for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = Trim(out.substr(at, end - at));
            const size_t type = line.find(" ("), eq = line.find(") = ");
            if (type != std::string::npos && eq != std::string::npos && type < eq)
                attributes[line.substr(0, type)] = line.substr(eq + 4);
        }
        if (attributes.empty()) attributes["ipptool"] = out;
        return attributes;
    }

  private:
    std::string FDir, FSocket;
    pid_t FPid = 0;
};

} // namespace

// A queue whose default is grey, as many are: the outline button's job asks for grey and the
// queue's grey model, the colour button's for colour and the queue's colour model.
TEST(PrintQueue, EachPrintButtonsJobCarriesItsColourModeToTheQueue) {
    const std::string cupsd = Which("cupsd");
    if (cupsd.empty() || Which("lpadmin").empty() || Which("ipptool").empty())
        GTEST_SKIP() << "the CUPS scheduler, lpadmin or ipptool is not installed";

    TTempDir dir;
    TPrivateCups cups(dir / "cups/");
    const std::string failed =
        cups.Start(cupsd, "grey", GreyDefaultPpd, "-o print-color-mode-default=monochrome");
    ASSERT_EQ(failed, "");

    setenv("VIMBRA_ALSA_DEVICE", "null", 1);
    const std::string prog = dir / "prog/";
    TFolderGlobals folders(prog, prog, dir / "temp/");
    IniFileName = SystemFolder + "vimbratale.ini";
    WriteFileBytes(IniFileName, "[GENERAL]\r\n");
    WriteFileBytes(SystemFolder + "VimbraTale_ENG.lng", "LANGUAGE=English\r\n");
    LanguageCode = "ENG";
    NoPrint = false;
    auto form = std::make_unique<TFormTale>();
    form->EnsureScreens();
    form->ChgPage("WORK");
    ASSERT_TRUE(form->btnMonoPrint->Enabled()) << "the queue is not seen";

    form->btnMonoPrintClick(form->btnMonoPrint);
    form->btnColorPrintClick(form->btnColorPrint);
    form.reset();

    const auto mono = cups.Job("grey", 1);
    EXPECT_EQ(mono.count("print-color-mode") ? mono.at("print-color-mode") : "", "monochrome")
        << mono.begin()->second;
    EXPECT_EQ(mono.count("ColorModel") ? mono.at("ColorModel") : "", "Gray");
    const auto colour = cups.Job("grey", 2);
    EXPECT_EQ(colour.count("print-color-mode") ? colour.at("print-color-mode") : "", "color")
        << colour.begin()->second;
    EXPECT_EQ(colour.count("ColorModel") ? colour.at("ColorModel") : "", "RGB");
    EXPECT_EQ(colour.count("job-name") ? colour.at("job-name") : "",
              "Vimbra Tale \u2013  (Page 1)");
}
