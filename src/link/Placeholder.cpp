namespace lumi { int link_placeholder = 0; }
