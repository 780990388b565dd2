# The files of ui/ carried inside the executable, each name followed by its media type.
# Read by shell/CMakeLists.txt (what the generated source depends on) and by embed_page.cmake.
set(ORVANE_PAGE_FILES
  index.html text/html
  style.css text/css
  app.js text/javascript)
# Injected into the page rather than served to it.
set(ORVANE_PAGE_INTERFACE_SCRIPT bridge.js)
