// The private-window and password-manager rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/process_name.h"
#include "private_window/rules.h"

namespace corvanth {
namespace {

// Tables of literal cases pin down how a window is judged by its names, title and outside
// evidence. The early tables fix the building blocks: the normal form of a title, the words that
// mark it private, its segments and the browser family of a program name. The middle ones
// recognise password managers from names, owner windows and interpreter scripts, then secret
// fields by label and mask. The last table combines family, title and probe into one verdict,
// where a browser that cannot be confirmed as ordinary is refused.
TEST(NormalizeTitle, DropsInvisibleCharactersAndCollapsesWhiteSpace) {
  struct Case {
    // Printed on failure, since many of the inputs differ only by characters that do not show in
    // the output.
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"only space", " \t\n ", ""},
      {"ends and runs", "  Report   -  Chrome  ", "Report - Chrome"},
      {"zero width space", "Re\u200Bport", "Report"},
      {"joiners", "a\u200Cb\u200Dc\u2060d", "abcd"},
      {"direction marks", "\u200EReport\u200F", "Report"},
      {"embeddings and overrides", "\u202Ax\u202Cy\u202E", "xy"},
      {"isolates", "\u2066x\u2069", "x"},
      {"byte order mark", "\uFEFFx", "x"},
      {"zero width between spaces", "a \u200B b", "a b"},
      {"no-break space", "a\u00A0b", "a b"},
      {"narrow no-break and ideographic", "a\u202F\u3000b", "a b"},
      {"line and paragraph separators", "a\u2028b\u2029c", "a b c"},
      {"next line and vertical tab", "a\u0085b\x0B" "c", "a b c"},
      {"en quad to hair space", "a\u2000b\u200Ac", "a b c"},
      {"precomposed \u00E9 kept", "caf\u00E9", "caf\u00E9"},
      {"combining accent kept, not composed", "cafe\u0301", "cafe\u0301"},
      {"other format characters kept", "a\u00ADb", "a\u00ADb"},  // soft hyphen is not in the set
      {"invalid byte", "a\xFF" "b", "a\uFFFDb"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_title(c.in), c.out) << c.name;
}

TEST(HasPrivateTitle, FindsEachWordInTheNormalisedLowerCasedTitle) {
  struct Case {
    std::string title;
    bool is_private;
  };
  const Case cases[] = {
      {"Report - InPrivate", true},
      {"Report - Google Chrome (Incognito)", true},
      {"Page \u2014 Mozilla Firefox Private Browsing", true},
      {"Page \u2014 Navigation Priv\u00E9e", true},
      {"NAVIGATION PRIV\u00C9E", true},
      {"Page (Private)", true},
      {"Incog\u200Bnito", true},
      {"private  browsing", true},
      {"private\u00A0browsing", true},
      {"\u200Fin\u200Eprivate", true},
      {"Navigation prive\u0301e", false},  // combining accent: not the word
      {"Private", false},
      {"Privatebrowsing", false},
      {"Page - private", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_private_title(c.title), c.is_private) << c.title;
}

TEST(TitleSegments, SplitsAtTheThreeSeparatorsWithoutTrimming) {
  using Segments = std::vector<std::string>;
  struct Case {
    std::string text;
    Segments segments;
  };
  // A separator is a dash together with one space on each side, so "A-B" stays whole and extra
  // spaces remain in the segments. The scan goes on after the separator it found: in "A - - B" the
  // first one takes the space before the second dash, which leaves "- B" with nothing more to
  // split. The result has one segment more than there are separators, so even empty text gives one
  // empty segment.
  const Case cases[] = {
      {"", {""}},
      {"Report", {"Report"}},
      {"A - B", {"A", "B"}},
      {"A \u2013 B", {"A", "B"}},
      {"A \u2014 B", {"A", "B"}},
      {"A - B \u2013 C \u2014 D", {"A", "B", "C", "D"}},
      {"A - ", {"A", ""}},
      {" - ", {"", ""}},
      {"A-B", {"A-B"}},
      {"A\u2014B", {"A\u2014B"}},
      {"A  -  B", {"A ", " B"}},
      {"A - - B", {"A", "- B"}},
  };
  for (const Case& c : cases) EXPECT_EQ(title_segments(c.text), c.segments) << c.text;
}

TEST(BrowserKind, KnowsEveryTableNameWholeAndInAnyCase) {
  // These names carry no file extension, and channel or distribution variants are listed one by
  // one, because a shared beginning is not enough for a match.
  for (const char* name : {"brave", "opera", "chrome", "msedge", "vivaldi", "chromium", "google-chrome",
                           "brave-browser", "microsoft-edge", "vivaldi-stable", "chromium-browser",
                           "google-chrome-beta", "microsoft-edge-dev", "microsoft-edge-beta",
                           "google-chrome-unstable"}) {
    EXPECT_EQ(browser_kind(name), BrowserKind::Chromium) << name;
  }
  for (const char* name :
       {"floorp", "firefox", "waterfox", "librewolf", "firefox-esr", "firefoxdeveloperedition"}) {
    EXPECT_EQ(browser_kind(name), BrowserKind::Firefox) << name;
  }
  EXPECT_EQ(browser_kind("MSEdge"), BrowserKind::Chromium);
  EXPECT_EQ(browser_kind("FireFox-ESR"), BrowserKind::Firefox);
  // The name is compared as given: a trailing space or a remaining ".exe" already makes it
  // NotBrowser. Callers therefore have to pass the bare program name, or the private-window checks
  // for browsers would be skipped.
  for (const char* near_miss : {"", "chrome.exe", "chrome ", "googlechrome", "edge", "chromium-browser2",
                                "firefox-developer-edition", "firefoxnightly", "operagx", "thunderbird"}) {
    EXPECT_EQ(browser_kind(near_miss), BrowserKind::NotBrowser) << near_miss;
  }
}

TEST(PasswordManager, AnyNameHoldingOneOfTheWords) {
  // Most of these match by a word inside the name, as "MyKeeperHelper" does through "keeper", and
  // case does not matter.
  for (const char* name : {"KeePassXC", "KeePass", "Bitwarden", "1Password", "Enpass", "Keeper", "LastPass",
                           "Dashlane", "Proton Pass", "seahorse", "KeePass2Android", "bitwarden-desktop",
                           "MyKeeperHelper",
                           // the managers Debian ships, by their processes and WM_CLASS values
                           "secrets", "Secrets", "org.gnome.World.Secrets", "gnome-passwordsafe", "pwsafe",
                           "Pwsafe", "qtpass", "QtPass", "gopass-ui", "keepassx", "keepass2", "KeePass2",
                           "password-gorilla", "fpm2", "kwalletmanager5", "pinentry-gtk-2", "ksshaskpass",
                           // and common ones
                           "keeweb", "KeeWeb", "Buttercup", "buttercup-desktop", "NordPass", "proton-pass",
                           "Passbolt", "goldwarden", "AuthPass"}) {
    EXPECT_TRUE(is_password_manager(name)) << name;
  }
  // Common words are held to stricter limits. "secrets" counts as a whole name, but "kube-secrets"
  // and "secretsanta" do not, and "pass" is too general to count. The spaced and hyphenated forms
  // "Proton Pass" and "proton-pass" match, while the joined "protonpass" does not.
  for (const char* name : {"protonpass", "pass", "lastpas", "", "notepad", "passwords", "secret", "secretsanta",
                           "kube-secrets", "gnome-terminal", "passmark"}) {
    EXPECT_FALSE(is_password_manager(name)) << name;
  }
}

// A window is a manager's by its process, either WM_CLASS value, the script
// its interpreter runs or its own title's first or last segment; a
// browser's title names its page, and an ordinary document or folder that
// merely mentions a manager is none.
TEST(PasswordManager, WindowsByAnyOfTheirNames) {
  const struct {
    // The values stand in the order process, the two WM_CLASS values, title, script. Rows with
    // four values leave the script at its default.
    ProgramNames names;
    bool manager;
  } cases[] = {
      {{"secrets", "secrets", "secrets", "Secrets"}, true},
      {{"mono-sgen", "keepass2", "KeePass2", "vault.kdbx - KeePass"}, true},
      {{"mono-sgen", "", "", "vault.kdbx - KeePass"}, true},
      {{"AppRun", "", "", "vault.kdbx [Locked] - KeePassXC"}, true},
      {{"qtpass", "", "", ""}, true},
      {{"x", "pwsafe", "", ""}, true},
      {{"x", "", "QtPass", ""}, true},
      {{"seahorse", "", "", "Passwords and Keys"}, true},
      {{"python3", "", "", "Passwords and Keys"}, true},
      {{"firefox-esr", "Navigator", "firefox-esr", "KeePassXC - Mozilla Firefox"}, false},
      {{"chromium", "chromium", "Chromium", "Bitwarden"}, false},
      {{"nautilus", "org.gnome.Nautilus", "Org.gnome.Nautilus", "Secrets"}, false},
      {{"evince", "evince", "Evince", "How I use KeePassXC.pdf"}, false},
      {{"gedit", "gedit", "Gedit", "keepass.txt - gedit"}, false},
      {{"", "", "", ""}, false},
      // The manager's name first: Password Gorilla's main window under tclsh.
      {{"tclsh8", "gorilla.tcl", "Gorilla.tcl", "Password Gorilla - vault.psafe3"}, true},
      {{"tclsh8", "", "", "password  gorilla \u2014 vault.psafe3 - backup"}, true},
      {{"chromium", "chromium", "Chromium", "Bitwarden - Chromium"}, false},
      {{"tclsh8", "notes.tcl", "Notes.tcl", "Password Gorilla tips - Notes"}, false},
      {{"gedit", "gedit", "Gedit", "notes - KeePassXC - gedit"}, false},  // a middle segment is the document's
      // By the script: its stem or the folder that holds it.
      {{"tclsh8", "nmLoginDialog0", "Toplevel", "Add/Edit/View Login", "/usr/share/password-gorilla/gorilla.tcl"}, true},
      {{"python3", "", "", "", "/usr/bin/secrets"}, true},
      {{"python3", "", "", "Vault", "/opt/keepass-tools/run.py"}, true},
      {{"mono-sgen", "", "", "", "/usr/lib/keepass2/KeePass.exe"}, true},
      {{"python3", "", "", "", "/opt/keepassxc/share/app/run.py"}, false},  // only the folder that holds it
      {{"python3", "", "", "", "/home/me/secrets-dev/tool.py"}, false},
      {{"tclsh8", "", "", "", "/home/me/src/notes/notes.tcl"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_password_manager_window(c.names), c.manager)
        << c.names.app << " / " << c.names.title << " / " << c.names.script;
  }
}

// A window whose own names say nothing is a manager's by its owners': the
// main window it is transient for, its leader, the other windows of its
// client. A browser owner's title names its page, not the browser.
TEST(PasswordManager, DialogsByTheirOwners) {
  // None of these four names points to a manager, so the verdicts in the table below come from the
  // owners alone.
  const ProgramNames dialog{"wish8.6", "toplevel", "Toplevel", "Edit Login"};
  const struct {
    // One matching owner is enough, wherever it stands: in the third row the first owner is blank
    // and the second decides. An empty list adds no evidence and leaves the dialog unrecognised.
    std::vector<ProgramNames> owners;
    bool manager;
  } cases[] = {
      {{}, false},
      {{{"wish8.6", "gorilla", "Gorilla", "Password Gorilla"}}, true},
      {{{"", "", "", ""}, {"", "keepassxc", "KeePassXC", ""}}, true},
      {{{"wish8.6", "notes", "Notes", "Notes"}}, false},
      {{{"chromium", "chromium", "Chromium", "Bitwarden"}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_password_manager_window(dialog, c.owners), c.manager) << c.owners.size();
  }
  // Owners only add evidence. With none at all, the window's own process name still decides.
  EXPECT_TRUE(is_password_manager_window({"keepassxc", "", "", ""}, std::span<const ProgramNames>()));
}

// The arguments as /proc/<pid>/cmdline holds them: each ended by a NUL.
std::string command_line(const std::vector<std::string>& args) {
  std::string out;
  // The NUL is added as a character because the string literal "\0" would append nothing. {"sh",
  // "-c"} becomes six bytes: two letters and a NUL, twice.
  for (const std::string& arg : args) out += arg + '\0';
  return out;
}

// The script an interpreter runs is the first argument past its options
// (and their values), or java's -jar; code given inline, a module, the
// standard input or a java main class is none, and so is an argument the
// bound cuts.
TEST(ScriptArgument, PastTheInterpretersOptions) {
  using namespace std::string_literals;
  // With "python3" and "-X" before it, the script starts at byte 8 + 3 + 8171 = 8182, inside the
  // 8192-byte bound, but its 16 characters and NUL end at 8199. It must be dropped, not returned
  // cut short. The row with 8000 characters ends at 8029 and still gives its script.
  const std::string far(8170, 'x');  // the script after it ends past 8 KiB
  const struct {
    // The program's stem chooses the option rules, whatever its case or version suffix. A stem
    // that is no interpreter gives no script, even if a file follows it.
    const char* stem;
    // Whether an option takes a value decides which argument is the script: "-W" also skips
    // "ignore", while "-Xdev" carries its own value and skips nothing more. After "--" even
    // "-odd.py" is a script. A last argument without its closing NUL may be incomplete, so it
    // yields nothing; the s suffix on that literal keeps the NUL in its middle.
    std::string line;
    const char* script;
  } cases[] = {
      {"tclsh8", command_line({"tclsh", "/usr/share/password-gorilla/gorilla.tcl"}),
       "/usr/share/password-gorilla/gorilla.tcl"},
      {"wish8", command_line({"wish", "-name", "vault", "-sync", "app.tcl", "-geometry", "1x1"}), "app.tcl"},
      {"python3", command_line({"/usr/bin/python3", "-u", "-W", "ignore", "-Xdev", "/opt/app/main.py", "--v"}),
       "/opt/app/main.py"},
      {"Python3", command_line({"python3", "-I", "-B", "run.py"}), "run.py"},
      {"python3", command_line({"python3", "--", "-odd.py"}), "-odd.py"},
      {"perl5.36", command_line({"perl", "-w", "/usr/bin/tool"}), "/usr/bin/tool"},
      {"node", command_line({"node", "--require", "x", "--inspect=9229", "app.js"}), "app.js"},
      {"java", command_line({"java", "-Xmx1g", "-cp", "lib.jar", "-jar", "/opt/pw/pw.jar", "-v"}), "/opt/pw/pw.jar"},
      {"mono-sgen64", command_line({"mono", "--debug", "/usr/lib/keepass2/KeePass.exe"}), "/usr/lib/keepass2/KeePass.exe"},
      {"bash", command_line({"/bin/bash", "-e", "./start.sh"}), "./start.sh"},
      // no script
      {"python3", command_line({"python3"}), ""},
      {"python3", command_line({"python3", "-c", "print()", "/tmp/x.py"}), ""},
      {"python3", command_line({"python3", "-m", "secrets"}), ""},
      {"python3", command_line({"python3", "-"}), ""},
      {"java", command_line({"java", "-cp", "pw.jar", "org.example.Main"}), ""},
      {"sh", command_line({"sh", "-c", "exec tclsh gorilla.tcl"}), ""},
      {"gedit", command_line({"gedit", "/tmp/keepass.txt"}), ""},  // no interpreter
      {"ssh", command_line({"ssh", "host"}), ""},
      // odd or over-long
      {"tclsh8", "", ""},
      {"tclsh8", "tclsh /usr/share/password-gorilla/gorilla.tcl", ""},  // rewritten into one argument
      {"tclsh8", "tclsh\0/usr/share/password-gorilla/gorilla.tcl"s, ""},  // cut before its end
      {"python3", command_line({"python3", "-X", far.substr(0, 8000), "/opt/app/main.py"}), "/opt/app/main.py"},
      {"python3", command_line({"python3", "-X", far, "/opt/app/main.py"}), ""},
  };
  for (const auto& c : cases) {
    // Only the first 60 bytes are printed, since two of the lines run to thousands.
    EXPECT_EQ(os::script_argument(c.stem, c.line), c.script) << c.stem << " " << c.line.substr(0, 60);
  }
}

TEST(ScriptArgument, NamesAreTheStemAndTheFolderThatHoldsIt) {
  const struct {
    // Both kinds of slash separate, and a doubled slash does not produce an empty folder. "." and
    // ".." are not reported as folders, because they say nothing about where the script lives.
    const char* path;
    const char* stem;
    const char* folder;
  } cases[] = {
      {"/usr/share/password-gorilla/gorilla.tcl", "gorilla", "password-gorilla"},
      {"/usr/bin/secrets", "secrets", "bin"},
      {"tools//pw/run.py", "run", "pw"},
      {"C:\\Apps\\pw\\run.pyw", "run", "pw"},
      {"gorilla.tcl", "gorilla", ""},
      {"./gorilla.tcl", "gorilla", ""},
      {"../gorilla.tcl", "gorilla", ""},
      {"/gorilla.tcl", "gorilla", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // The manager check for scripts rests on these two names, which is why a telling folder higher
    // up the path has no effect there.
    const os::ScriptNames names = os::script_names(c.path);
    EXPECT_EQ(names.stem, c.stem) << c.path;
    EXPECT_EQ(names.folder, c.folder) << c.path;
  }
}

// A field holds a secret by its name, a label joined to it, or the input
// purpose or type its attributes give.
TEST(FieldHoldsSecret, ByNameLabelOrInputPurpose) {
  const struct {
    // The name is optional, and both an absent and an empty one leave the decision to the labels
    // and attributes. Attribute keys and values match in any case, as "Type" and "PIN" show, but
    // only keys that state a purpose are considered.
    os::FieldFacts field;
    bool secret;
  } cases[] = {
      {{"Password", {}, {}}, true},
      {{"", {"Password"}, {}}, true},
      {{std::nullopt, {"Notes", "_Passphrase"}, {}}, true},
      {{"", {}, {{"input-purpose", "password"}}}, true},
      {{"", {}, {{"text-input-type", "PIN"}}}, true},
      {{"", {}, {{"Type", "new-password"}}}, true},
      {{"", {}, {}}, false},
      {{"Search", {"Find"}, {{"toolkit", "gtk"}, {"text-input-type", "search"}}}, false},
      {{"", {}, {{"class", "password-strength"}}}, false},  // a key that gives no purpose
  };
  // An absent name prints as "-", so it can be told from an empty one.
  for (const auto& c : cases) EXPECT_EQ(field_holds_secret(c.field), c.secret) << c.field.name.value_or("-");
}

// The label of a field that holds a secret, in English and common
// languages; short English words count only whole.
TEST(SecretLabel, NamesASecretInAnyCommonLanguage) {
  // Case, a closing colon and neighbouring words do not prevent a match.
  for (const char* label : {"Password", "Confirm password", "PASSWORD:", "Passwort", "Kennwort", "Passphrase",
                            "Passcode", "Contrase\u00f1a", "Mot de passe", "Senha", "\u041f\u0430\u0440\u043e\u043b\u044c",
                            "\u5bc6\u7801", "\u30d1\u30b9\u30ef\u30fc\u30c9", "PIN", "Enter PIN", "Client secret",
                            "Secret:"}) {
    EXPECT_TRUE(names_a_secret(label)) << label;
  }
  // "Pinned" and "Spinner" contain "pin", and "Secretary" begins with "secret"; matching those
  // words anywhere would mark ordinary fields as secret.
  for (const char* label : {"", "Title", "Username", "URL", "Notes", "Pinned", "Spinner", "Secretary", "Passage",
                            "Search"}) {
    EXPECT_FALSE(names_a_secret(label)) << label;
  }
}

TEST(PasswordMask, OneBulletLikeCharacterRepeated) {
  // White space around the mask is ignored, and a single bullet is enough.
  for (const char* text : {"\u2022\u2022\u2022", "\u25CF", " ******\n", "\u2219\u2219", "\u26AB\u26AB", "\u25AA",
                           "*******************", "\u2217\u2217\u2217", "\u2731\u2731", "\uFF0A\uFF0A\uFF0A"}) {
    EXPECT_TRUE(is_password_mask(text)) << text;
  }
  for (const char* text : {"", "   ", "*a*", "** **", "*\u2022", "\u00B7\u00B7", "hunter2"}) {
    EXPECT_FALSE(is_password_mask(text)) << text;
  }
}

TEST(ListedApp, MatchesTheLowerCasedNameWhole) {
  // The entries are lower-case because the name asked about is lower-cased before the comparison.
  const ListedApps listed{"chrome", "winword"};
  EXPECT_TRUE(is_listed_app("WinWord", listed));
  EXPECT_TRUE(is_listed_app("chrome", listed));
  EXPECT_FALSE(is_listed_app("winword.exe", listed));
  EXPECT_FALSE(is_listed_app("word", listed));
  EXPECT_FALSE(is_listed_app("", listed));
  EXPECT_FALSE(is_listed_app("chrome", {}));
}

TEST(WindowIsOrdinary, DecidesByFamilyTitleAndProbe) {
  const std::optional<std::string> none;
  struct Case {
    const char* name;
    std::string app;
    std::string title;
    // Holds the root view name first and the app id second; either may be absent. The Chromium
    // family is judged by the first and the Firefox family by the second, and evidence of the
    // wrong kind does not help.
    WindowProbe probe;
    bool ordinary;
  };
  // Rule A accepts a root view name that is the title plus exactly one segment: "Report" and
  // "Report - Microsoft Edge". Rule B accepts a title with one extra segment in the middle:
  // without "Work", "Report - Work - Google Chrome" equals the root. Both work on normalised text,
  // so "Report - " loses its last space and no longer holds a separator. For the Firefox family
  // the last segment must match a known name with its case, while the private marker is found in
  // any case.
  const Case cases[] = {
      // Not a browser: the title is not even looked at.
      {"not a browser", "notepad", "Incognito notes", {}, true},
      {"unreadable program", "", "InPrivate", {}, true},
      {"private title first", "chrome", "Report (Incognito)", {"Report (Incognito)", none}, false},

      // Chromium family: the root view name must confirm the title.
      {"title equals root", "chrome", "Report - Google Chrome", {"Report - Google Chrome", none}, true},
      {"equal after collapsing", "Chrome", "Report  -\u00A0Google Chrome", {"Report - Google\u200B Chrome", none}, true},
      {"rule A", "msedge", "Report", {"Report - Microsoft Edge", none}, true},
      {"rule A en dash", "msedge", "Report", {"Report \u2013 Microsoft Edge", none}, true},
      {"rule B", "chrome", "Report - Work - Google Chrome", {"Report - Google Chrome", none}, true},
      {"rule B other start", "chrome", "Notes - Work - Google Chrome", {"Report - Google Chrome", none}, false},
      {"rule B other end", "chrome", "Report - Work - Chrome", {"Report - Google Chrome", none}, false},
      {"neither rule", "chrome", "Report - Work", {"Report - Google Chrome", none}, false},
      {"two segments more", "chrome", "Report", {"Report - Work - Google Chrome", none}, false},
      {"cut after collapsing", "chrome", "Report", {"Report - ", none}, false},
      {"no root view", "chrome", "Report - Google Chrome", {none, none}, false},
      {"empty root view", "chrome", "Report - Google Chrome", {"", none}, false},
      {"blank root view", "chrome", "Report - Google Chrome", {" \u200B ", none}, false},
      {"empty title", "chrome", "", {"Google Chrome", none}, false},
      {"private root view", "brave", "Report - Brave", {"Report - Brave - InPrivate", none}, false},
      {"case differs", "chrome", "Report - Google Chrome", {"report - google chrome", none}, false},
      {"only an app id", "chrome", "Report - Google Chrome", {none, "Chrome"}, false},

      // Firefox family: an app id without the marker, and a known window name.
      {"firefox ordinary", "firefox", "Page \u2014 Mozilla Firefox", {none, "308046B0AF4A39CB"}, true},
      {"firefox collapsed", "firefox", "Page  \u2014  Mozilla\u200B Firefox\u200E", {none, "308046B0AF4A39CB"}, true},
      {"firefox one segment", "librewolf", "LibreWolf", {none, "LibreWolf"}, true},
      {"firefox hyphen", "firefox", "Page - Firefox Developer Edition", {none, "x"}, true},
      {"firefox marker", "firefox", "Page \u2014 Mozilla Firefox", {none, "308046B0AF4A39CB;PrivateBrowsingAUMID"}, false},
      {"firefox marker upper", "firefox", "Page \u2014 Mozilla Firefox", {none, "X;PRIVATEBROWSINGAUMID"}, false},
      {"firefox lower-case name", "firefox", "Page \u2014 firefox", {none, "x"}, false},
      {"firefox other name", "firefox", "Page \u2014 Mozilla Firefox Beta", {none, "x"}, false},
      {"firefox no app id", "firefox", "Page \u2014 Mozilla Firefox", {none, none}, false},
      {"firefox blank app id", "firefox", "Page \u2014 Mozilla Firefox", {none, " \t\u3000"}, false},
      {"firefox only a root view", "firefox", "Page \u2014 Mozilla Firefox", {"Page \u2014 Mozilla Firefox", none}, false},
  };
  // Missing evidence counts against a browser but not against other programs: an absent, empty or
  // blank probe value gives false, while an unreadable program name gives true even with a
  // private-looking title.
  for (const Case& c : cases) EXPECT_EQ(window_is_ordinary(c.app, c.title, c.probe), c.ordinary) << c.name;
}

}  // namespace
}  // namespace corvanth
