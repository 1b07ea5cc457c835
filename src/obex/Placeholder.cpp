namespace lumi { int obex_placeholder = 0; }
