# The private apt state that fetches Debian source packages for the Windows
# libraries (scripts/build-windows-deps.sh makes it, scripts/windows-test-httplib.sh
# reuses it): sourced, not run. Given $apt_state, sets $apt_options, the
# options that point apt-get at that state instead of the system's.
apt_options=(
  -o "Dir::Etc::SourceList=$apt_state/sources.list"
  -o "Dir::Etc::SourceParts=$apt_state/sources.list.d"
  -o "Dir::State::Lists=$apt_state/lists"
  -o "Dir::Cache=$apt_state/cache"
  -o "APT::Get::Only-Source=true"
)
# As root apt fetches as the _apt user, which may not reach a private folder
# in root's home.
[[ "$(id -u)" -ne 0 ]] || apt_options+=(-o "APT::Sandbox::User=root")
