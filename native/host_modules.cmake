# The pkg-config modules the host links, shared by the main build and the fuzz build so that both
# always compile the same sources against the same libraries.
set(QUORVEX_HOST_MODULES
  gtk+-3.0 webkit2gtk-4.1 gio-2.0 gio-unix-2.0 libcurl libzip zlib libbrotlidec libbrotlienc
  libsecret-1 dbusmenu-glib-0.4 libcrypto libarchive fmt x11)
