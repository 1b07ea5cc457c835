/*
 * Hands the six user interface test classes to RunTestClasses and returns its result.
 */
#include "TestClasses.h"
#include "UiTests.h"

int main(int argc, char** argv) {
  using namespace lumi::test;
  return RunTestClasses<FitTextTest, ProgressTest, PlacementTest, ConfirmDialogsTest,
                        PreferencesTest, AutoAnswerTest>(argc, argv);
}
