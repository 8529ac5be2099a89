// The print buttons on a real print server: a CUPS scheduler of the test's own, listening on a
// socket in the test's folder, with queues that differ as real printers do. The options of the
// jobs that arrive are read back from the scheduler, their documents from its spool.
#include "frmTale.h"

#include "Files.h"
#include "FolderGlobals.h"
#include "ModalAnswer.h"
#include "Startup.h"
#include "SysUtils.h"
#include "TestUtil.h"
#include "pngSButton.h"
#include "xTale.h"

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// A printer description with the paper sizes A4 and Letter, Paper the default one, and a colour
// model choice that defaults to grey; the queue takes PDF as it comes, so no filter of the
// system is needed. The printable area of A4 is A4Area ("left bottom right top" in points).
std::string Ppd(const std::string& paper, const std::string& a4Area) {
    std::string ppd = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "TEST.PPD"
*Manufacturer: "Test"
*Product: "(Test Queue)"
*ModelName: "Test Queue"
*ShortNickName: "Test Queue"
*NickName: "Test Queue"
*PSVersion: "(3010.000) 0"
*ColorDevice: True
*DefaultColorSpace: RGB
*cupsFilter: "application/pdf 0 -"
*OpenUI *PageSize: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: @PAPER@
*PageSize A4: "<</PageSize[595 842]>>setpagedevice"
*PageSize Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: @PAPER@
*PageRegion A4: "<</PageSize[595 842]>>setpagedevice"
*PageRegion Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: @PAPER@
*ImageableArea A4: "@AREA@"
*ImageableArea Letter: "18 18 594 774"
*DefaultPaperDimension: @PAPER@
*PaperDimension A4: "595 842"
*PaperDimension Letter: "612 792"
*OpenUI *ColorModel/Color Mode: PickOne
*OrderDependency: 10 AnySetup *ColorModel
*DefaultColorModel: Gray
*ColorModel Gray/Grayscale: "<</cupsColorSpace 0>>setpagedevice"
*ColorModel RGB/Color: "<</cupsColorSpace 1>>setpagedevice"
*CloseUI: *ColorModel
)PPD";
    for (const auto& [mark, value] : {std::pair{"@PAPER@", paper}, std::pair{"@AREA@", a4Area}})
        for (size_t at; (at = ppd.find(mark)) != std::string::npos;)
            ppd.replace(at, std::strlen(mark), value);
    return ppd;
}

// The queues of the group's print server, each stopped so that nothing prints and every job
// stays to be read back.
struct TQueue {
    const char* Name;
    const char* Paper;
    const char* A4Area;
    const char* Options; // further lpadmin options
    const char* After;   // a command that sets the queue up further
};
const TQueue Queues[] = {
    // Grey by default, as many are; A4 with even margins: the reference sheet.
    {"grey", "A4", "18 18 577 824", "-o print-color-mode-default=monochrome", ""},
    {"landscape", "A4", "18 18 577 824", "-o orientation-requested-default=4", ""},
    {"letter", "Letter", "18 18 577 824", "", ""},
    // Left margin 77 points, right 41, top and bottom 36.
    {"uneven", "A4", "77 36 554 806", "", ""},
    {"refusing", "A4", "18 18 577 824", "", "cupsreject -r 'Out of paper in tray 2' refusing"},
    // Takes jobs, but only from a user there is not.
    {"nobody", "A4", "18 18 577 824", "-u allow:no-such-user", ""},
};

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
  DISPLAY orientation-requested
  DISPLAY media
}
)";

std::string Which(const std::string& tool) {
    std::string out;
    RunCommand("PATH=\"$PATH:/usr/sbin:/sbin\" command -v " + tool + " 2>/dev/null", &out);
    return Trim(out);
}

// A scheduler on a socket in Dir, its configuration, spool and logs in Dir too.
class TPrivateCups {
  public:
    explicit TPrivateCups(const std::string& dir) : FDir(dir), FSocket(dir + "cups.sock") {}
    ~TPrivateCups() {
        if (FPid <= 0) return;
        kill(FPid, SIGTERM);
        for (int i = 0; i < 600 && kill(FPid, 0) == 0; ++i)
            usleep(50000);
    }

    // Starts the scheduler and makes the queues; gives what failed, empty when it runs.
    std::string Start(const std::string& cupsd) {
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
        setenv("CUPS_SERVER", FSocket.c_str(), 1);
        // The default queue is the one the test names, not one of the user's choice.
        unsetenv("PRINTER");
        unsetenv("LPDEST");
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
        for (const TQueue& q : Queues) {
            const std::string ppd = FDir + q.Name + ".ppd";
            WriteFileBytes(ppd, Ppd(q.Paper, q.A4Area));
            std::string command = "lpadmin -p " + std::string(q.Name) +
                                  " -E -v file:/dev/null -P '" + ppd + "' " + q.Options +
                                  " 2>&1 && cupsdisable " + q.Name + " 2>&1";
            if (*q.After) command += std::string(" && ") + q.After + " 2>&1";
            std::string out;
            if (RunCommand(command, &out) != 0) return "the queue was not made: " + out;
        }
        return {};
    }

    // Makes Queue the default printer; gives what failed.
    std::string SetDefault(const std::string& queue) {
        std::string out;
        return RunCommand("lpadmin -d " + queue + " 2>&1", &out) == 0 ? "" : out;
    }

    // The newest job's number, 0 before the first: its document is the newest in the spool.
    int NewestJob() const {
        int newest = 0;
        for (const std::string& name : NamesBeginning(FDir + "spool", "d"))
            newest = std::max(newest, StrToIntDef(name.substr(1, 5), 0));
        return newest;
    }

    // The document of job Id as the queue keeps it.
    std::string Document(int id) const {
        char name[32];
        std::snprintf(name, sizeof name, "spool/d%05d-001", id);
        return FDir + name;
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

std::string Value(const std::map<std::string, std::string>& attributes, const std::string& name) {
    const auto at = attributes.find(name);
    return at == attributes.end() ? "" : at->second;
}

// A document's first page as pdfinfo tells it: its size in points and its turn in degrees.
struct TPageInfo {
    double Width = 0, Height = 0;
    int Rotate = -1;
};

TPageInfo PageInfo(const std::string& pdf) {
    std::string out;
    RunCommand("pdfinfo -f 1 -l 1 '" + pdf + "' 2>&1", &out);
    TPageInfo info;
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = out.substr(at, end - at);
        std::sscanf(line.c_str(), "Page %*d size: %lf x %lf", &info.Width, &info.Height);
        std::sscanf(line.c_str(), "Page %*d rot: %d", &info.Rotate);
    }
    return info;
}

// The document's first page drawn at 72 dots an inch, so a pixel is a point, in grey and
// without smoothing, so that the frame's hairline is one black pixel wide.
QImage Render(const std::string& pdf, const std::string& out) {
    RunCommand("pdftoppm -r 72 -gray -aa no -aaVector no -f 1 -l 1 -singlefile '" + pdf + "' '" +
               out + "' 2>&1");
    return QImage(QString::fromStdString(out + ".pgm"));
}

// The frame round the page picture: the rows and columns that are dark for much of their
// length, which no text is.
QRect Frame(const QImage& page) {
    const auto dark = [&](int x, int y) { return qGray(page.pixel(x, y)) < 128; };
    int top = -1, bottom = -1, left = -1, right = -1;
    for (int y = 0; y < page.height(); ++y) {
        int n = 0;
        for (int x = 0; x < page.width(); ++x)
            n += dark(x, y);
        if (n > page.width() / 2) {
            if (top < 0) top = y;
            bottom = y;
        }
    }
    for (int x = 0; x < page.width(); ++x) {
        int n = 0;
        for (int y = 0; y < page.height(); ++y)
            n += dark(x, y);
        if (n > page.height() * 3 / 10) {
            if (left < 0) left = x;
            right = x;
        }
    }
    if (top < 0 || left < 0) return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

// One print server for the group, with all its queues; each test makes its own main window.
class PrintQueue : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const std::string cupsd = Which("cupsd");
        if (cupsd.empty() || Which("lpadmin").empty() || Which("ipptool").empty() ||
            !Have("pdfinfo") || !Have("pdftoppm")) {
            Missing = "the CUPS scheduler, lpadmin, ipptool or poppler's tools are not installed";
            return;
        }
        Dir = new TTempDir;
        Cups = new TPrivateCups(*Dir / "cups/");
        Failed = Cups->Start(cupsd);
    }
    static void TearDownTestSuite() {
        delete Cups;
        delete Dir;
        Cups = nullptr;
        Dir = nullptr;
    }

    void SetUp() override {
        if (!Missing.empty()) GTEST_SKIP() << Missing;
        ASSERT_EQ(Failed, "");
        setenv("VIMBRA_ALSA_DEVICE", "null", 1);
        IniFileName = SystemFolder + "vimbratale.ini";
        WriteFileBytes(IniFileName, "[GENERAL]\r\n");
        WriteFileBytes(SystemFolder + "VimbraTale_ENG.lng", "LANGUAGE=English\r\n");
        LanguageCode = "ENG";
        NoPrint = false;
        Form = std::make_unique<TFormTale>();
        Form->EnsureScreens();
        Form->ChgPage("WORK");
        ASSERT_TRUE(Form->btnMonoPrint->Enabled()) << "the queues are not seen";
    }
    void TearDown() override { Form.reset(); }

    // Prints the page in outline on Queue; gives the new job's number, 0 when none was made.
    int PrintOn(const std::string& queue) {
        EXPECT_EQ(Cups->SetDefault(queue), "");
        const int before = Cups->NewestJob();
        Form->btnMonoPrintClick(Form->btnMonoPrint);
        const int after = Cups->NewestJob();
        return after > before ? after : 0;
    }

    static inline std::string Missing, Failed;
    static inline TTempDir* Dir = nullptr;
    static inline TPrivateCups* Cups = nullptr;

    TTempDir Own;
    std::string Prog = Own / "prog/";
    TFolderGlobals Folders{Prog, Prog, Own / "temp/"};
    std::unique_ptr<TFormTale> Form;
};

// A queue whose default is grey, as many are: the outline button's job asks for grey and the
// queue's grey model, the colour button's for colour and the queue's colour model.
TEST_F(PrintQueue, EachPrintButtonsJobCarriesItsColourModeToTheQueue) {
    ASSERT_EQ(Cups->SetDefault("grey"), "");
    const int first = Cups->NewestJob() + 1;
    Form->btnMonoPrintClick(Form->btnMonoPrint);
    Form->btnColorPrintClick(Form->btnColorPrint);

    const auto mono = Cups->Job("grey", first);
    EXPECT_EQ(Value(mono, "print-color-mode"), "monochrome") << mono.begin()->second;
    EXPECT_EQ(Value(mono, "ColorModel"), "Gray");
    const auto colour = Cups->Job("grey", first + 1);
    EXPECT_EQ(Value(colour, "print-color-mode"), "color") << colour.begin()->second;
    EXPECT_EQ(Value(colour, "ColorModel"), "RGB");
    EXPECT_EQ(Value(colour, "job-name"), "Vimbra Tale \u2013  (Page 1)");
}

// Whatever the queue's default orientation and paper, the job asks for portrait on the
// queue's own paper, and the sheet is laid out on that paper: its frame 2u in from the sides
// and the top (u the smaller twentieth of the sheet), P = (H - 4u) / 2 high, and the whole
// layout centred in the printable area where the margins differ.
TEST_F(PrintQueue, EveryQueuePrintsThePageUprightOnItsOwnPaperCentredInItsPrintableArea) {
    struct TCase {
        const char* Queue;
        const char* Media; // as the job names it
        double Width, Height;
        double Shift; // of the layout to the right, half the margins' difference
    };
    const TCase cases[] = {
        {"grey", "A4", 595.28, 841.89, 0},
        {"landscape", "A4", 595.28, 841.89, 0},
        {"letter", "Letter", 612, 792, 0},
        {"uneven", "A4", 595.28, 841.89, (77 - 41) / 2.0},
    };
    std::map<std::string, QImage> rendered;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Queue);
        const int id = PrintOn(c.Queue);
        ASSERT_GT(id, 0) << "no job";
        const auto job = Cups->Job(c.Queue, id);
        EXPECT_EQ(Value(job, "orientation-requested"), "portrait") << job.begin()->second;
        EXPECT_EQ(Value(job, "media"), c.Media);
        const TPageInfo page = PageInfo(Cups->Document(id));
        EXPECT_NEAR(page.Width, c.Width, 1);
        EXPECT_NEAR(page.Height, c.Height, 1);
        EXPECT_EQ(page.Rotate, 0);

        const QImage image = Render(Cups->Document(id), Own / c.Queue);
        ASSERT_FALSE(image.isNull());
        rendered[c.Queue] = image;
        const QRect frame = Frame(image);
        const double u = std::min(c.Width, c.Height) / 20, P = (c.Height - 4 * u) / 2;
        EXPECT_NEAR(frame.left(), 2 * u + c.Shift, 1.5) << frame.left();
        EXPECT_NEAR(frame.right(), c.Width - 2 * u + c.Shift, 1.5) << frame.right();
        EXPECT_NEAR(frame.top(), 2 * u, 1.5) << frame.top();
        EXPECT_NEAR(frame.bottom(), 2 * u + P, 1.5) << frame.bottom();
    }
    // The landscape queue's sheet is the grey queue's, pixel for pixel.
    EXPECT_EQ(rendered["landscape"], rendered["grey"]);
}

// A queue that takes no jobs, or refuses this one, is named with the print server's reason,
// in the interface's language, and no job is made.
TEST_F(PrintQueue, ARefusedPageIsReportedWithTheServersReasonInTheInterfacesLanguage) {
    for (const char* lng : {"VimbraTale_ENG.lng", "VimbraTale_HUN.lng"})
        ASSERT_TRUE(CopyFile(std::string(VIMBRA_PROGRAM_FOLDER) + "system/" + lng,
                             SystemFolder + lng, false));
    struct TCase {
        const char* Queue;
        const char* Reason; // a part of the server's words
    };
    const TCase cases[] = {{"refusing", "Out of paper in tray 2"}, {"nobody", "not allowed"}};
    QString text; // of the message box; outlives a box that comes late
    for (const char* language : {"ENG", "HUN"}) {
        LoadLangFile(language);
        const QString said =
            language == std::string("ENG") ? "refused the page" : "visszautasította az oldalt";
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(language) + " " + c.Queue);
            text.clear();
            AnswerModal([&](QDialog* d) {
                for (QLabel* l : d->findChildren<QLabel*>())
                    text += l->text() + "\n";
                d->accept();
            });
            EXPECT_EQ(PrintOn(c.Queue), 0) << "a job was made";
            EXPECT_TRUE(text.contains(said)) << text.toStdString();
            EXPECT_TRUE(text.contains(c.Queue)) << text.toStdString();
            EXPECT_TRUE(text.contains(c.Reason, Qt::CaseInsensitive)) << text.toStdString();
        }
    }
}
