/*
 * Builds a throwaway home and XDG tree under a temporary directory, points the process environment
 * at it, and reads or writes the settings file there.
 */
#include "Fixtures.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <QDir>

#include "platform/ProfileFile.h"

namespace lumi::test {

// The environment belongs to the process, so when two profiles exist the one built last is in
// effect, while each object's own methods keep using its own directory.
Profile::Profile() {
  const std::string r = Root();
  QDir().mkpath(QString::fromStdString(r + "/home"));
  setenv("HOME", (r + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (r + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (r + "/data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (r + "/run").c_str(), 1);
  setenv("LUMISEND_AUTOANSWER", (r + "/answers.log").c_str(), 1);
  // No real driver in these tests: its loader reports that once, auto-answered.
  setenv("LUMISEND_DRIVER", (r + "/no-driver.so").c_str(), 1);
  QDir().mkpath(QString::fromStdString(r + "/run"));
}

std::string Profile::Ini() const {
  return Root() + "/config/lumisend/lumisend.ini";
}
std::string Profile::AutoAnswerLog() const {
  std::ifstream in(Root() + "/answers.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the directory first, because an output stream does not; the previous text is replaced.
void Profile::WriteIni(const std::string& text) const {
  QDir().mkpath(QString::fromStdString(Root() + "/config/lumisend"));
  std::ofstream(Ini()) << text;
}

std::string Profile::ReadIni() const {
  std::ifstream in(Ini());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Opens the file anew on each call, so the answer does not come from an object the tested code
// holds.
std::string Profile::Main(const std::string& key) const {
  return ProfileFile(Ini()).GetString("main", key, "<missing>");
}

}  // namespace lumi::test
