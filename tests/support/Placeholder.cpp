namespace lumi { int testsupport_placeholder = 0; }
