// The test classes of the application module, one ctest process each.
#include "AppTests.h"
#include "TestClasses.h"

int main(int argc, char** argv) {
  return lumi::test::RunTestClasses<RulesTest, SocketTest, StartupTest, MainFrameTest>(argc, argv);
}
