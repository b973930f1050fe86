import signal

import pytest

from harness import Session
from package_install import installed_package  # noqa: F401 (a fixture every suite may use)
from release_standin import release_standin  # noqa: F401 (a fixture every suite may use)


def _interrupt(signum, frame):
    raise KeyboardInterrupt(f"signal {signum}")


def pytest_configure(config):
    # A runner stopped with SIGTERM (a time limit, say) still tears its sessions down, instead of
    # dying on the spot and leaving X servers and window managers behind.
    signal.signal(signal.SIGTERM, _interrupt)


# First, before pytest-xdist's own hook of the same name reads the groups: a mark added after it
# forms no group.
@pytest.hookimpl(tryfirst=True)
def pytest_collection_modifyitems(items):
    # The package is made from build/, whose documents the package script's own test deletes and
    # makes again: when tests run side by side (pytest-xdist's --dist loadgroup), those that use
    # it run one after another on one runner, which also makes the package only once.
    for item in items:
        if "installed_package" in item.fixturenames:
            item.add_marker(pytest.mark.xdist_group("package"))


def pytest_runtest_setup(item):
    # pytest-xdist names a test it has put in a group with the group's name after an "@"; a test
    # marked for a group without that name runs on whichever runner is free, beside the others.
    group = item.get_closest_marker("xdist_group")
    if not group or not getattr(item.config.option, "loadgroup", False):
        return
    name = group.args[0] if group.args else group.kwargs.get("name", "default")
    if not item.nodeid.endswith(f"@{name}"):
        pytest.fail(f'pytest-xdist did not put this test in the group "{name}"', pytrace=False)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, f"report_{report.when}", report)


@pytest.fixture
def session(request):
    """A private desktop (bus, display, window manager, driver) that is torn down after the test.
    Parametrised indirectly, its parameter is environment variables for all it starts."""
    with Session(extra_env=getattr(request, "param", None)) as desktop:
        yield desktop
        # The app's own output goes to the session's app log: show it beside the failure.
        desktop.print_log_tails_if(request)


@pytest.fixture(scope="session")
def media_dir():
    """The local media site's files, made with ffmpeg once and kept in build/test-media."""
    from media_site import ensure_media

    return ensure_media()


@pytest.fixture
def media_site(media_dir):
    """A fresh local media site on 127.0.0.1 (routes and fault options: e2e/media_site.py)."""
    from media_site import MediaSite

    with MediaSite(media_dir) as site:
        yield site
