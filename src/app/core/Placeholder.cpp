namespace lumi { int appcore_placeholder = 0; }
