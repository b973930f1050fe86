// The few building blocks every screen shares, so buttons, fields, dialogs and menus look and
// behave alike everywhere: one focus ring, one set of colours that follows the theme and accent,
// Radix underneath for keyboard and screen-reader behaviour. One primitive a file; screens import
// them from here.

export { choiceWidth, cx } from "./classes";
export { Badge, type BadgeTone } from "./Badge";
export { Button, type ButtonProps } from "./Button";
export { Card } from "./Card";
export { Checkbox } from "./Checkbox";
export { Dialog } from "./Dialog";
export { Input } from "./Input";
export { Menu, ContextMenu, type MenuItem } from "./Menu";
export { ProductMark } from "./ProductMark";
export { ProgressBar } from "./ProgressBar";
export { ReplacedText } from "./ReplacedText";
export { ScreenHeader } from "./ScreenHeader";
export { SearchField } from "./SearchField";
export { SegmentedControl } from "./SegmentedControl";
export { Select, LazySelect, type SelectOption, type SelectGroup } from "./Select";
export { Slider } from "./Slider";
export { StepSpinner } from "./StepSpinner";
export { Switch } from "./Switch";
export { Tabs } from "./Tabs";
export { Textarea } from "./Textarea";
export { Tooltip } from "./Tooltip";
