import pytest

from harness import Session


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, f"report_{report.when}", report)


@pytest.fixture
def session(request):
    """A private desktop (bus, display, window manager, driver) that is torn down after the test."""
    with Session() as desktop:
        yield desktop
        failed = getattr(request.node, "report_call", None)
        if failed is not None and failed.failed:
            # The app's own output goes to the driver's log: show it beside the failure.
            for name, text in desktop.log_tails().items():
                print(f"--- {name} (last lines) ---\n{text}")
