// Windows of other clients, or of toolkit dialogs this process cannot
// reach through the toolkit, found, photographed and closed over X11.
// Include it last: the X headers define names (None, Bool, Status).
#ifndef TESTS_APP_MAIN_X11_H
#define TESTS_APP_MAIN_X11_H

#include <sys/stat.h>
#include <wx/image.h>

#include <cstring>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace nxtest {

// A viewable window whose title is pszTitle (or holds it, with bPart), or 0.
inline Window FindWindowTitled(Display *pDisplay, Window w, const char *pszTitle, bool bPart = false)
{
    char *pszName = nullptr;
    if (XFetchName(pDisplay, w, &pszName) && pszName != nullptr) {
        bool bMatch = bPart ? std::strstr(pszName, pszTitle) != nullptr : std::strcmp(pszName, pszTitle) == 0;
        XFree(pszName);
        XWindowAttributes a;
        if (bMatch && XGetWindowAttributes(pDisplay, w, &a) && a.map_state == IsViewable)
            return w;
    }
    Window root, parent, *pChildren = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(pDisplay, w, &root, &parent, &pChildren, &n)) {
        for (unsigned i = n; i > 0 && found == 0; --i)  // the topmost first
            found = FindWindowTitled(pDisplay, pChildren[i - 1], pszTitle, bPart);
        if (pChildren != nullptr)
            XFree(pChildren);
    }
    return found;
}

inline bool SaveXWindowPng(Display *pDisplay, Window w, const std::string &strName)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(pDisplay, w, &a))
        return false;
    XImage *p = XGetImage(pDisplay, w, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
    if (p == nullptr)
        return false;
    wxImage img(a.width, a.height);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            unsigned long px = XGetPixel(p, x, y);
            img.SetRGB(x, y, (px >> 16) & 0xff, (px >> 8) & 0xff, px & 0xff);
        }
    XDestroyImage(p);
    std::string strDir = std::string(NX_BINARY_DIR) + "/screenshots";
    ::mkdir(strDir.c_str(), 0755);
    return img.SaveFile(strDir + "/" + strName + ".png", wxBITMAP_TYPE_PNG);
}

inline void SendClose(Display *pDisplay, Window w)
{
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(pDisplay, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(pDisplay, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(pDisplay, w, False, NoEventMask, &e);
    XFlush(pDisplay);
}

}  // namespace nxtest

#endif
