var clipboard = new ClipboardJS('.clipboard_button');
