#!/usr/bin/env python3
"""What make install puts down for a newcomer: the README beside the manual
page, which both the manual page and zeltrix --help point to; and the
dependency installer, which without root or sudo says what to install."""

import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import run  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
SOURCES = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def test_make_install_puts_the_readme_beside_the_manual_page_and_help_names_it():
    root = tempfile.mkdtemp(prefix="zeltrix-install-")
    try:
        env = dict(os.environ, DESTDIR=root)
        subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr/local"], env=env, check=True,
                       capture_output=True)
        prefix = os.path.join(root, "usr/local")
        readme = os.path.join(prefix, "share/doc/zeltrix/README.md")
        assert filecmp.cmp(readme, os.path.join(SOURCES, "README.md"), shallow=False)
        with open(os.path.join(prefix, "share/man/man1/zeltrix.1")) as f:
            assert "share/doc/zeltrix/README.md" in f.read()
        help_text = subprocess.run([os.path.join(prefix, "bin/zeltrix"), "--help"], capture_output=True,
                                   text=True, check=True).stdout
        assert help_text.rstrip().endswith("Everything else is in the README: " + readme), help_text
    finally:
        shutil.rmtree(root)


def test_without_root_or_sudo_the_installer_names_what_is_missing():
    tools = tempfile.mkdtemp(prefix="zeltrix-path-")
    os.chmod(tools, 0o755)
    try:
        for tool in ("bash", "dpkg-query", "grep", "id"):  # all it runs, and no sudo
            os.symlink(shutil.which(tool), os.path.join(tools, tool))
        r = subprocess.run([shutil.which("setpriv"), "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                            os.path.join(tools, "bash"), os.path.join(SOURCES, "tools/install-deps"),
                            "zeltrix-no-such-package"],
                           env={"PATH": tools}, capture_output=True, text=True)
        assert r.returncode == 1, (r.returncode, r.stderr)
        assert r.stderr == ("install-deps: missing Debian packages: zeltrix-no-such-package\n"
                            "install-deps: neither root nor sudo here; as root, run: "
                            "apt-get install zeltrix-no-such-package\n"), r.stderr
    finally:
        shutil.rmtree(tools)


if __name__ == "__main__":
    run([test_make_install_puts_the_readme_beside_the_manual_page_and_help_names_it,
         test_without_root_or_sudo_the_installer_names_what_is_missing])
