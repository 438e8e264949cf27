"""HCM editions: labels, the lenient parser and the chapter query."""
import pytest

import wendacor


def test_versions():
    assert wendacor.hcm_versions() == ["7", "7.1"]
    assert wendacor.hcm_latest_version() == "7.1"
    first = wendacor.hcm_versions()
    first.append("8")
    assert wendacor.hcm_versions() == ["7", "7.1"]


@pytest.mark.parametrize("label, is_7_1", [
    ("7", False), ("7.0", False), ("HCM7", False), ("hcm 7.0", False), ("vv7.0", False), ("V7", False),
    ("Hcm_7.1", True), ("vvv7.1", True), ("7 .1", True), ("7.1\n", True), ("HCM_7.1", True),
    ("hcm 7.1", True), ("\u3000 7.1\u00a0", True), ("hcmhcm7.1", True),
])
def test_labels_that_parse(label, is_7_1):
    assert wendacor.hcm_version_changes_chapter(label, 14) is is_7_1


@pytest.mark.parametrize("label", ["7.10", "7.2", "VII", "7\t.1", "", "h c m 7", "hchcmm7", "8", "7.1v"])
def test_labels_that_fail(label):
    with pytest.raises(ValueError) as info:
        wendacor.hcm_version_changes_chapter(label, 13)
    assert str(info.value).startswith("unknown HCM version ")
    assert str(info.value).endswith('; expected one of "7" or "7.1"')


@pytest.mark.parametrize("label, message", [
    ("8", 'unknown HCM version "8"; expected one of "7" or "7.1"'),
    (" 8 ", 'unknown HCM version " 8 "; expected one of "7" or "7.1"'),
    ('Say "8"\\\t\n', 'unknown HCM version "Say \\"8\\"\\\\\\t\\n"; expected one of "7" or "7.1"'),
    ("\x01", 'unknown HCM version "\\u{1}"; expected one of "7" or "7.1"'),
])
def test_failure_message_quotes_input_as_given(label, message):
    with pytest.raises(ValueError) as info:
        wendacor.hcm_version_changes_chapter(label, 13)
    assert str(info.value) == message


@pytest.mark.parametrize("version, chapter, expected", [
    ("7", 13, False), ("7", 14, False), ("7", 28, False),
    ("7.1", 13, True), ("7.1", 14, True), ("7.1", 27, True), ("7.1", 28, True),
    ("7.1", 12, False), ("7.1", 0, False), ("7.1", 255, False),
])
def test_changes_chapter(version, chapter, expected):
    assert wendacor.hcm_version_changes_chapter(version, chapter) is expected
    assert wendacor.hcm_version_changes_chapter(chapter=chapter, version=version) is expected


@pytest.mark.parametrize("chapter", [256, -1, 2**70])
def test_chapter_out_of_range_is_overflow_even_with_a_bad_version(chapter):
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        wendacor.hcm_version_changes_chapter("8", chapter)
