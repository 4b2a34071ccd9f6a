// A hand-edited INI file, read the way a press of Start reads it: whether the
// profile's section is there, its key names in file order, and each check's
// values as the walk reaches them.
//
// Input: a flag byte (bit 0 chooses the connect profile), then the file's
// bytes. The checks are recorded, never run.
//
// What must hold: no file makes the walk crash or hang; a missing section
// runs nothing and leaves the status as it was; otherwise the walk ends
// with "Finish..."; it runs exactly one check for each tftp, ntp and dns key
// of the section (matched without regard to case), in file order; no value
// is longer than the reader's limit or holds a line break.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/FuzzForm.h"
#include "platform/IniFiles.h"
#include "platform/SysUtils.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool ValueIsSound(const std::string& value) {
  return value.size() <= TIniFile::MaxValueLength &&
         value.find_first_of("\r\n") == std::string::npos;
}

struct Folder {
  std::string Path;
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    Path = pattern;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folder folder;
  static TCountingScreen screen;
  if (size < 1) return 0;
  const bool connect = (data[0] & 1) != 0;
  const std::string exe = folder.Path + "/Fuzz";
  {
    std::ofstream ini(exe + ".ini", std::ios::binary | std::ios::trunc);
    ini.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }

  TRecordingForm form(screen, exe);
  form.FormCreate();  // the file is there: nothing is written
  Check(screen.Errors.empty());
  form.CheckProfile(connect ? form.rbtnConnect : form.rbtnCentrex);
  form.StatusPanels[0].Text = "before";
  form.Button1Click();
  Check(screen.Errors.empty());

  const std::string section = connect ? "connect" : "centrex";
  TIniFile ini(exe + ".ini");
  if (!ini.SectionExists(section)) {
    Check(form.Checks.empty());
    Check(form.StatusPanels[0].Text == "before");
    return 0;
  }
  Check(form.StatusPanels[0].Text == "Finish...");
  std::size_t expected = 0;
  for (const std::string& key : ini.ReadSection(section)) {
    if (form.StringIndex(key) < 1) continue;
    Check(expected < form.Checks.size());
    const TRecordedCheck& check = form.Checks[expected++];
    Check(check.Kind == "TND"[form.StringIndex(key) - 1]);
    Check(check.Host == ini.ReadString(section, key, ""));
    Check(ValueIsSound(check.Host) && ValueIsSound(check.Argument));
  }
  Check(expected == form.Checks.size());
  return 0;
}
