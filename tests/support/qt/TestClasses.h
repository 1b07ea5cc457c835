#pragma once
// The main of a Qt test executable with several test classes. ctest starts one
// process per class and names the class as the first argument, so that a class
// can be run alone (ctest -R) and never shares a process with another; with no
// class named, every class runs in turn. The other arguments go to QTest.
#include <QApplication>
#include <QTest>
#include <cstring>
#include <vector>

namespace lumi::test {

// The class name without its namespaces.
template <class T>
bool NamedClass(const char* name) {
  const char* full = T::staticMetaObject.className();
  const char* tail = std::strrchr(full, ':');
  return std::strcmp(tail ? tail + 1 : full, name) == 0;
}

template <class... Tests>
int RunTestClasses(int argc, char** argv) {
  QApplication app(argc, argv);  // takes away the arguments Qt itself reads
  const char* only = nullptr;
  if (argc > 1 && (NamedClass<Tests>(argv[1]) || ...)) only = argv[1];
  std::vector<char*> args{argv[0]};
  args.insert(args.end(), argv + (only ? 2 : 1), argv + argc);
  int failed = 0;
  auto run = [&]<class T>() {
    if (only && !NamedClass<T>(only)) return;
    T tests;
    failed += QTest::qExec(&tests, int(args.size()), args.data());
  };
  (run.template operator()<Tests>(), ...);
  return failed == 0 ? 0 : 1;
}

}  // namespace lumi::test
