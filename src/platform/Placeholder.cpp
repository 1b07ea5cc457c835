namespace lumi { int platform_placeholder = 0; }
