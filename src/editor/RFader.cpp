/*
 * Maps a 0..1 value to a thumb picture's position and back: thumbOffset drives painting and the
 * thumb hit test, and the mouse handlers turn pixels into values passed to setValue, which
 * repaints and notifies.
 */
#include "editor/RFader.h"

#include "editor/RFaderDelegate.h"

RFader::RFader() = default;

void RFader::setThumbImage(const juce::Image& image)
{
    thumbPicture = image;
    repaint();
}

void RFader::setValue(float x, bool flag, bool notify)
{
    const float clamped = juce::jlimit(0.0f, 1.0f, x);
    // An unchanged value after clamping neither repaints nor notifies, so wheel steps at a limit
    // send nothing.
    if (clamped == faderValue)
        return;

    faderValue = clamped;
    repaint();
    if (notify && faderDelegate != nullptr)
        faderDelegate->faderValueChanged(this, flag);
}

int RFader::thumbLength() const noexcept
{
    if (!thumbPicture.isValid())
        return 0;
    return vertical ? thumbPicture.getHeight() : thumbPicture.getWidth();
}

int RFader::travelLength() const noexcept
{
    return (vertical ? getHeight() : getWidth()) - thumbLength();
}

int RFader::thumbOffset() const noexcept
{
    const auto length = static_cast<float>(travelLength());
    // Value 1 puts a vertical thumb at offset 0 (the top); a 200-pixel fader with a 20-pixel thumb
    // travels 180, and value 0.25 gives offset 135.
    return static_cast<int>(vertical ? length * (1.0f - faderValue) : length * faderValue);
}

void RFader::commitValue(float x)
{
    setValue(x, true, true);
}

void RFader::mouseDown(const juce::MouseEvent& e)
{
    const auto position = e.getPosition();
    const int along = vertical ? position.y : position.x;
    const int offset = thumbOffset();
    // Only a press on the thumb starts a drag, and its offset is kept so the drag moves the thumb
    // from where it was.
    if (along >= offset && along <= offset + thumbLength())
    {
        dragOffset = offset;
        dragging = true;
    }
}

void RFader::mouseDrag(const juce::MouseEvent& e)
{
    const int length = travelLength();
    if (!dragging || length <= 0)
        return;

    const int d = vertical ? e.getDistanceFromDragStartY() : e.getDistanceFromDragStartX();
    // Continuing the example, a drag of -45 pixels from offset 135 gives 90 / 180, value 0.5,
    // reported as not finished.
    const float travelled = static_cast<float>(d + dragOffset) / static_cast<float>(length);
    setValue(vertical ? 1.0f - travelled : travelled, false, true);
}

void RFader::mouseUp(const juce::MouseEvent& e)
{
    const int length = travelLength();
    // Runs only when the press missed the thumb; a finished drag just ends here.
    if (!dragging && length > 0)
    {
        // A press beside the thumb moves the thumb's leading edge to the click point.
        const auto position = e.getPosition();
        const float along = static_cast<float>(vertical ? position.y : position.x) / static_cast<float>(length);
        commitValue(vertical ? 1.0f - along : along);
    }
    dragging = false;
}

void RFader::mouseDoubleClick(const juce::MouseEvent&)
{
    commitValue(defaultFaderValue);
}

void RFader::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    float delta = wheel.deltaY;
    if (!vertical && std::abs(wheel.deltaX) > 0.001f)
        delta = wheel.deltaX;
    commitValue(faderValue + delta);
}

void RFader::paint(juce::Graphics& g)
{
    if (!thumbPicture.isValid() || !isEnabled())
        return;

    const int offset = thumbOffset();
    g.drawImageAt(thumbPicture, vertical ? 0 : offset, vertical ? offset : 0);
}
