// The simulated desktop's facade: device contexts, bitmaps and screen copies.
#include "platform/sim/desktop_shared.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelm::platform::sim {

// Models device contexts and bitmaps as entries in dcs_ and bitmaps_, with handles drawn from the
// shared counter next_handle_. A capture takes a source DC, makes a memory DC and a bitmap,
// selects the bitmap, copies with bit_blt and reads the pixels through get_di_bits. Selection is
// recorded on both sides, in the DC's selected and the bitmap's selected_into, and the two must
// change together. Each call locks mutex_, pumps and checks for a configured fault before it
// examines its arguments.
Hdc SimDesktop::get_dc(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::GetDC, hwnd))
        return 0;
    if (hwnd != 0 && !find(hwnd)) {
        desktop_detail::t_last_error = win_error::InvalidWindowHandle;
        return 0;
    }
    const Hdc h = next_handle_;
    next_handle_ += 0x10;
    dcs_[h] = std::make_unique<Dc>(Dc{hwnd == 0 ? Dc::Kind::Screen : Dc::Kind::Window, hwnd, 0, 0});
    return h;
}

int SimDesktop::release_dc(Hwnd hwnd, Hdc hdc) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::ReleaseDC, hwnd))
        return 0;
    auto it = dcs_.find(hdc);
    // The window must be the one given to get_dc, which is 0 for the screen. Memory DCs are
    // refused here and end through delete_dc.
    if (it == dcs_.end() || it->second->kind == Dc::Kind::Memory || it->second->hwnd != hwnd)
        return 0;
    dcs_.erase(it);
    return 1;
}

Hdc SimDesktop::create_compatible_dc(Hdc hdc) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::CreateCompatibleDC))
        return 0;
    if (hdc != 0 && !dcs_.count(hdc)) {
        desktop_detail::t_last_error = win_error::InvalidHandle;
        return 0;
    }
    // A new memory DC starts with its own 1x1 stock bitmap selected, so the first select_object
    // has a previous handle to return. The bitmap is created before the DC's handle exists, hence
    // selected_into is filled in afterwards.
    const Hgdiobj stock = next_handle_;
    next_handle_ += 0x10;
    bitmaps_[stock] = std::make_unique<Bitmap>(Bitmap{Framebuffer(1, 1), true, 0});
    const Hdc h = next_handle_;
    next_handle_ += 0x10;
    bitmaps_[stock]->selected_into = h;
    dcs_[h] = std::make_unique<Dc>(Dc{Dc::Kind::Memory, 0, stock, stock});
    return h;
}

Hbitmap SimDesktop::create_compatible_bitmap(Hdc hdc, int width, int height) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::CreateCompatibleBitmap))
        return 0;
    if (!dcs_.count(hdc)) {
        desktop_detail::t_last_error = win_error::InvalidHandle;
        return 0;
    }
    if (width <= 0 || height <= 0) {
        desktop_detail::t_last_error = win_error::InvalidParameter;
        return 0;
    }
    // The product is taken in 64 bits so that large sizes cannot overflow int. The limit is
    // 67108864 pixels: 8192 by 8192 still passes, 8193 by 8192 does not.
    if (std::int64_t{width} * height > (std::int64_t{1} << 26)) {
        desktop_detail::t_last_error = win_error::NotEnoughMemory;
        return 0;
    }
    const Hbitmap h = next_handle_;
    next_handle_ += 0x10;
    Framebuffer pixels;
    if (spare_pixels_.width() == width && spare_pixels_.height() == height) {
        pixels = std::move(spare_pixels_);
        // Recycled pixels still hold the deleted bitmap's image, so they are zeroed before reuse.
        std::fill(pixels.bytes().begin(), pixels.bytes().end(), std::uint8_t{0});
    } else {
        pixels = Framebuffer(width, height);
    }
    bitmaps_[h] = std::make_unique<Bitmap>(Bitmap{std::move(pixels), false, 0});
    return h;
}

Hgdiobj SimDesktop::select_object(Hdc hdc, Hgdiobj object) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::SelectObject))
        return 0;
    auto dc = dcs_.find(hdc);
    auto bm = bitmaps_.find(object);
    if (dc == dcs_.end() || bm == bitmaps_.end() || dc->second->kind != Dc::Kind::Memory)
        return 0;
    // A bitmap can be selected into one DC at a time. Selecting it again into the same DC is
    // allowed.
    if (bm->second->selected_into != 0 && bm->second->selected_into != hdc)
        return 0;
    const Hgdiobj previous = dc->second->selected;
    // The old bitmap is released before the new one is marked. In the reverse order, reselecting
    // the current bitmap would leave it marked as free.
    if (auto prev = bitmaps_.find(previous); prev != bitmaps_.end())
        prev->second->selected_into = 0;
    bm->second->selected_into = hdc;
    dc->second->selected = object;
    return previous;
}

Bool SimDesktop::bit_blt(Hdc dest, int x, int y, int width, int height, Hdc source, int src_x,
                         int src_y, Dword) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::BitBlt))
        return 0;
    auto d = dcs_.find(dest);
    auto s = dcs_.find(source);
    if (d == dcs_.end() || s == dcs_.end()) {
        desktop_detail::t_last_error = win_error::InvalidHandle;
        return 0;
    }
    // The destination needs a selected bitmap. A DC from get_dc is created with 0 there, so
    // copying into one returns 0 without setting the last error.
    auto target = bitmaps_.find(d->second->selected);
    if (target == bitmaps_.end())
        return 0;
    // The composed screen is kept between copies so that a capture costs no fresh pages.
    Framebuffer& from = blit_source_;
    switch (s->second->kind) {
        case Dc::Kind::Screen:
            compose_screen(from);
            break;
        case Dc::Kind::Window: {
            const Window* w = find(s->second->hwnd);
            if (!w) {
                desktop_detail::t_last_error = win_error::InvalidWindowHandle;
                return 0;
            }
            from = render_client(*w);
            break;
        }
        case Dc::Kind::Memory: {
            auto src_bm = bitmaps_.find(s->second->selected);
            if (src_bm == bitmaps_.end())
                return 0;
            // The source pixels are copied out first, so a blit within one bitmap reads from a
            // separate buffer and overlapping areas do not disturb each other.
            from = src_bm->second->pixels;
            break;
        }
    }
    target->second->pixels.copy_from(from, src_x, src_y, x, y, width, height);
    return 1;
}

int SimDesktop::get_di_bits(Hdc hdc, Hbitmap bitmap, Uint start, Uint lines, void* bits,
                            BitmapInfoHeader& info, Uint) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::GetDIBits))
        return 0;
    auto bm = bitmaps_.find(bitmap);
    if (!dcs_.count(hdc) || bm == bitmaps_.end()) {
        desktop_detail::t_last_error = win_error::InvalidHandle;
        return 0;
    }
    if (info.size != sizeof(BitmapInfoHeader)) {
        desktop_detail::t_last_error = win_error::InvalidParameter;
        return 0;
    }
    const Framebuffer& px = bm->second->pixels;
    // Without a buffer this is a size query: it fills in the header and returns the height. That
    // height is positive, so a caller who passes the header back unchanged gets bottom-up rows.
    if (bits == nullptr) {
        info.width = px.width();
        info.height = px.height();
        info.planes = 1;
        info.bit_count = 32;
        info.compression = BiRgb;
        return px.height();
    }
    if (info.bit_count != 32 || info.compression != BiRgb || info.width <= 0) {
        desktop_detail::t_last_error = win_error::InvalidParameter;
        return 0;
    }
    const bool top_down = info.height < 0;
    // Widened before abs, because the lowest int has no positive counterpart in 32 bits.
    const std::int64_t dib_h = std::abs(std::int64_t{info.height});
    const std::size_t stride = static_cast<std::size_t>(info.width) * 4;
    // A DIB wider than the bitmap gets only the bitmap's columns, and the rest of each output line
    // keeps what the buffer held.
    const int columns = std::min(info.width, px.width());
    auto* out = static_cast<std::uint8_t*>(bits);
    int copied = 0;
    for (Uint i = 0; i < lines; ++i) {
        const std::int64_t scan = std::int64_t{start} + i;
        if (scan >= dib_h)
            break;
        // Scan 0 is the bottom row unless the height is negative. For a height of 3, scans 0, 1, 2
        // read rows 2, 1, 0; for -3 they read 0, 1, 2.
        const std::int64_t row = top_down ? scan : dib_h - 1 - scan;
        // Skips instead of stopping, because bottom-up scans reach the missing rows first. With a
        // DIB height of 5 and a 3-row bitmap, scans 0 and 1 map to rows 4 and 3 and are passed
        // over, then three rows are copied.
        if (row >= px.height())
            continue;
        // Output is placed by i, not by scan, so line start lands at the beginning of the buffer.
        // The buffer must have room for every requested line within the DIB height.
        std::memcpy(out + i * stride,
                    px.bytes().data() + static_cast<std::size_t>(row) * px.width() * 4,
                    static_cast<std::size_t>(columns) * 4);
        ++copied;
    }
    return copied;
}

Bool SimDesktop::delete_object(Hgdiobj object) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::DeleteObject))
        return 0;
    auto bm = bitmaps_.find(object);
    if (bm == bitmaps_.end())
        return 0;
    // Deleting a stock bitmap reports success but leaves it in place, since its memory DC still
    // refers to it until delete_dc.
    if (bm->second->stock)
        return 1;
    // A selected bitmap cannot be deleted; another one has to be selected into that DC first.
    if (bm->second->selected_into != 0)
        return 0;
    // The pixels are kept for the next create_compatible_bitmap of the same size. Only the latest
    // deleted bitmap is held.
    spare_pixels_ = std::move(bm->second->pixels);
    bitmaps_.erase(bm);
    return 1;
}

Bool SimDesktop::delete_dc(Hdc hdc) {
    std::lock_guard lock(mutex_);
    pump();
    if (fault(Call::DeleteDC))
        return 0;
    auto dc = dcs_.find(hdc);
    if (dc == dcs_.end() || dc->second->kind != Dc::Kind::Memory)
        return 0;
    // Frees the selected bitmap so that it can be deleted or selected elsewhere; it outlives the
    // DC unless it is the stock one, which is erased next.
    if (auto sel = bitmaps_.find(dc->second->selected); sel != bitmaps_.end())
        sel->second->selected_into = 0;
    bitmaps_.erase(dc->second->stock);
    dcs_.erase(dc);
    return 1;
}

}  // namespace kelm::platform::sim
